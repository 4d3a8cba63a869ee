#include "history/history.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "json/json.hpp"
#include "sys/paths.hpp"

namespace zelvo {

namespace {

constexpr std::string_view fileMagic = "ZELVOHST";
constexpr std::uint32_t formatVersion = 1;
constexpr std::size_t fileHeaderSize = 16;
constexpr std::uint32_t recordMagic = 0x3152565a;  // "ZVR1"
constexpr std::size_t recordHeaderSize = 48;
constexpr std::uint32_t keyframeFlag = 1;
// Keyframes are rare and worth squeezing; deltas are tiny whatever the level, and cheaper
// made fast.
constexpr int keyframeLevel = 3;
constexpr int deltaLevel = 1;
// From this size of a frame's previous text on, its delta is searched with long-distance matching.
constexpr std::size_t longPrefixBytes = std::size_t{64} << 10;

constexpr std::int64_t hourNs = 3'600'000'000'000;
constexpr std::int64_t dayNs = 24 * hourNs;
constexpr std::int64_t trashAgeNs = 90 * dayNs;

// --- small pieces --------------------------------------------------------------------------------

std::string systemError(std::string_view op, std::string_view path, int err) {
    std::string reason = std::error_code(err, std::generic_category()).message();
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return std::string(op) + " " + std::string(path) + ": " + reason;
}

std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

std::uint32_t crc32(std::string_view data, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    crc = ~crc;
    for (const char ch : data) {
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void put32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<char>(v >> (8 * i));
    }
}

void put64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<char>(v >> (8 * i));
    }
}

std::uint32_t get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::uint64_t get64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::string fileHeader() {
    std::string out(fileHeaderSize, '\0');
    std::memcpy(out.data(), fileMagic.data(), fileMagic.size());
    put32(out.data() + 8, formatVersion);
    return out;
}

std::int64_t wallClockNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

void printLine(const std::string& line) {
    const std::string text = "zelvo: " + line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
}

std::string isoTime(std::int64_t ns) {
    const std::time_t seconds =
        static_cast<std::time_t>(ns >= 0 ? ns / 1'000'000'000 : (ns + 1) / 1'000'000'000 - 1);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// --- file system --------------------------------------------------------------------------------

std::optional<std::string> writeAllAt(int fd, std::string_view data, std::uint64_t offset,
                                      const std::string& path) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemError("write", path, errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

bool readAllAt(int fd, char* out, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Renames `from` to a free quarantine name beside it; returns that name.
std::optional<std::string> moveAside(const std::string& from, const std::tm& local,
                                     std::string& error) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string base = from + ".corrupt-" + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string to = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
            return to;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) {
                continue;
            }
            if (::rename(from.c_str(), to.c_str()) == 0) {
                return to;
            }
        }
        error = systemError("rename", from + " " + to, errno);
        return std::nullopt;
    }
    error = "rename " + from + ": no free name beside it";
    return std::nullopt;
}

// --- zstd ---------------------------------------------------------------------------------------

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

int windowLogFor(std::size_t bytes) {
    int log = 10;
    while (log < 27 && (std::size_t{1} << log) < bytes) {
        ++log;
    }
    return log;
}

// One zstd frame of `src`, with `prefix` (may be empty) as what it refers back to.
std::optional<std::string> compressFrame(std::string_view src, std::string_view prefix) {
    static thread_local std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
    ZSTD_CCtx* c = cctx.get();
    if (c == nullptr) {
        return std::nullopt;
    }
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, prefix.empty() ? keyframeLevel : deltaLevel);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    // The whole prefix must stay within reach of the new text.
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLogFor(prefix.size() + src.size()));
    // zstd's fastest matcher keeps one earlier position per slot of a small table, so in a long
    // frame most of the previous one is forgotten before the new text reaches it: the summary of a
    // board of some 30,000 tasks (hashes, which repeat nothing) or the text of one of a few MB
    // came out nearly as large as a keyframe, and the history filled up in a few dozen saves.
    // The long-distance matcher finds the old text at any distance; below this size it is not
    // needed.
    if (prefix.size() >= longPrefixBytes) {
        ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1);
    }
    if (!prefix.empty() && ZSTD_isError(ZSTD_CCtx_refPrefix(c, prefix.data(), prefix.size()))) {
        return std::nullopt;
    }
    // A delta is tiny: compress into a reused buffer rather than a zeroed one of the bound's size.
    static thread_local std::vector<char> buffer;
    buffer.resize(std::max(buffer.size(), ZSTD_compressBound(src.size())));
    const std::size_t n = ZSTD_compress2(c, buffer.data(), buffer.size(), src.data(), src.size());
    if (ZSTD_isError(n)) {
        return std::nullopt;
    }
    return std::string(buffer.data(), n);
}

std::optional<std::string> decompressFrame(std::string_view frame, std::string_view prefix,
                                           std::size_t size) {
    static thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    ZSTD_DCtx* d = dctx.get();
    if (d == nullptr) {
        return std::nullopt;
    }
    ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, 27);
    if (!prefix.empty() && ZSTD_isError(ZSTD_DCtx_refPrefix(d, prefix.data(), prefix.size()))) {
        return std::nullopt;
    }
    if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != size) {
        return std::nullopt;
    }
    std::string out(size, '\0');
    const std::size_t n =
        ZSTD_decompressDCtx(d, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != size) {
        return std::nullopt;
    }
    return out;
}

// --- records ------------------------------------------------------------------------------------

struct RecordHeader {
    std::uint32_t flags = 0;
    std::int64_t rev = 0;
    std::int64_t timeNs = 0;
    std::uint32_t bodySize = 0;
    std::uint32_t summarySize = 0;
    std::uint32_t summaryFrame = 0;
    std::uint32_t bodyFrame = 0;
    std::uint32_t payloadCrc = 0;

    bool keyframe() const { return (flags & keyframeFlag) != 0; }
    std::uint64_t recordSize() const {
        return recordHeaderSize + std::uint64_t{summaryFrame} + bodyFrame;
    }
};

std::optional<RecordHeader> parseHeader(std::string_view bytes) {
    if (bytes.size() < recordHeaderSize) {
        return std::nullopt;
    }
    const char* p = bytes.data();
    if (get32(p) != recordMagic || get32(p + 44) != crc32(bytes.substr(0, 44))) {
        return std::nullopt;
    }
    RecordHeader h;
    h.flags = get32(p + 4);
    h.rev = static_cast<std::int64_t>(get64(p + 8));
    h.timeNs = static_cast<std::int64_t>(get64(p + 16));
    h.bodySize = get32(p + 24);
    h.summarySize = get32(p + 28);
    h.summaryFrame = get32(p + 32);
    h.bodyFrame = get32(p + 36);
    h.payloadCrc = get32(p + 40);
    return h;
}

std::string makeRecord(const RecordHeader& h, std::string_view summaryFrame,
                       std::string_view bodyFrame) {
    std::string out(recordHeaderSize, '\0');
    out.reserve(recordHeaderSize + summaryFrame.size() + bodyFrame.size());
    char* p = out.data();
    put32(p, recordMagic);
    put32(p + 4, h.flags);
    put64(p + 8, static_cast<std::uint64_t>(h.rev));
    put64(p + 16, static_cast<std::uint64_t>(h.timeNs));
    put32(p + 24, h.bodySize);
    put32(p + 28, h.summarySize);
    put32(p + 32, static_cast<std::uint32_t>(summaryFrame.size()));
    put32(p + 36, static_cast<std::uint32_t>(bodyFrame.size()));
    put32(p + 40, crc32(bodyFrame, crc32(summaryFrame)));
    put32(p + 44, crc32(std::string_view(out).substr(0, 44)));
    out += summaryFrame;
    out += bodyFrame;
    return out;
}

// A version's content, as decoded from its record.
struct Decoded {
    std::string summary;
    std::string body;
};

// Decodes one whole record (header included) against the version before it.
std::optional<Decoded> decodeRecord(std::string_view record, const Decoded* previous) {
    const auto h = parseHeader(record);
    if (!h || record.size() != h->recordSize()) {
        return std::nullopt;
    }
    if (!h->keyframe() && previous == nullptr) {
        return std::nullopt;
    }
    const std::string_view summaryFrame = record.substr(recordHeaderSize, h->summaryFrame);
    const std::string_view bodyFrame = record.substr(recordHeaderSize + h->summaryFrame);
    const std::string_view summaryPrefix = h->keyframe() ? std::string_view() : previous->summary;
    const std::string_view bodyPrefix = h->keyframe() ? std::string_view() : previous->body;
    auto summary = decompressFrame(summaryFrame, summaryPrefix, h->summarySize);
    auto body = decompressFrame(bodyFrame, bodyPrefix, h->bodySize);
    if (!summary || !body) {
        return std::nullopt;
    }
    return Decoded{std::move(*summary), std::move(*body)};
}

// A version's content without owning it.
struct Content {
    std::string_view summary;
    std::string_view body;
};

Content viewOf(const Decoded& d) {
    return {d.summary, d.body};
}

// The record of `version`, standing alone (a keyframe) without `previous`.
std::optional<std::string> encodeRecord(std::int64_t rev, std::int64_t timeNs, Content version,
                                        std::optional<Content> previous) {
    RecordHeader h;
    h.flags = previous ? 0 : keyframeFlag;
    h.rev = rev;
    h.timeNs = timeNs;
    h.bodySize = static_cast<std::uint32_t>(version.body.size());
    h.summarySize = static_cast<std::uint32_t>(version.summary.size());
    const auto summaryFrame =
        compressFrame(version.summary, previous ? previous->summary : std::string_view());
    const auto bodyFrame =
        compressFrame(version.body, previous ? previous->body : std::string_view());
    if (!summaryFrame || !bodyFrame) {
        return std::nullopt;
    }
    return makeRecord(h, *summaryFrame, *bodyFrame);
}

// --- document scanning --------------------------------------------------------------------------

// The end of the object at s[i] == '{', or npos, in one pass that also picks out the raw text of
// its own "id" member's value (left empty when it has none).
std::size_t scanTaskObject(std::string_view s, std::size_t i, std::string_view& id) {
    int depth = 0;
    bool keyNext = false;  // the next string at depth 1 is a member name
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"') {
            const std::size_t end = json::stringEnd(s, i);
            if (end == std::string_view::npos) {
                return end;
            }
            if (depth == 1 && keyNext && s.substr(i, end - i) == "\"id\"") {
                std::size_t v = json::skipSpace(s, end);
                if (v >= s.size() || s[v] != ':') {
                    return std::string_view::npos;
                }
                v = json::skipSpace(s, v + 1);
                const std::size_t valueStop = json::valueEnd(s, v);
                if (valueStop == std::string_view::npos) {
                    return valueStop;
                }
                id = s.substr(v, valueStop - v);
                i = valueStop;
            } else {
                i = end;
            }
            keyNext = false;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
            keyNext = depth == 1;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
        ++i;
    }
    return std::string_view::npos;
}

void appendHex8(std::string& out, std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    char text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = digits[v & 0xF];
        v >>= 4;
    }
    out.append(text, sizeof text);
}

std::string makeSummary(const std::vector<TaskSpan>& tasks,
                        const std::vector<std::uint32_t>& hashes) {
    std::string out;
    std::size_t size = 0;
    for (const TaskSpan& t : tasks) {
        size += 10 + t.id.size();
    }
    out.reserve(size);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        appendHex8(out, hashes[i]);
        out += ' ';
        out += tasks[i].id;
        out += '\n';
    }
    return out;
}

struct SummaryLine {
    std::uint32_t hash;
    std::string_view id;
};

std::optional<std::vector<SummaryLine>> parseSummary(std::string_view summary) {
    std::vector<SummaryLine> lines;
    while (!summary.empty()) {
        const std::size_t end = summary.find('\n');
        if (end == std::string_view::npos || end < 9 || summary[8] != ' ') {
            return std::nullopt;
        }
        std::uint32_t hash = 0;
        const auto [ptr, ec] = std::from_chars(summary.data(), summary.data() + 8, hash, 16);
        if (ec != std::errc() || ptr != summary.data() + 8) {
            return std::nullopt;
        }
        lines.push_back({hash, summary.substr(9, end - 9)});
        summary.remove_prefix(end + 1);
    }
    return lines;
}

void appendNumber(std::string& out, std::int64_t v) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    static_cast<void>(ec);
    out.append(digits, end);
}

}  // namespace

// --- public helpers -----------------------------------------------------------------------------

std::uint32_t taskHash(std::string_view taskText) {
    // Eight bytes at a time, read as little-endian words and mixed by multiplication; the top 32
    // bits. Hashes are stored in the history, so this may never change.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
    const auto word = [](const char* p, std::size_t n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        if constexpr (std::endian::native == std::endian::big) {
            w = __builtin_bswap64(w);
        }
        return w;
    };
    std::uint64_t h = 0x243F6A8885A308D3ull ^ (taskText.size() * k);
    std::size_t i = 0;
    for (; i + 8 <= taskText.size(); i += 8) {
        h = (h ^ word(taskText.data() + i, 8)) * k;
        h ^= h >> 29;
    }
    h = (h ^ word(taskText.data() + i, taskText.size() - i)) * k;
    h ^= h >> 32;
    h *= k;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h >> 32);
}

std::optional<std::vector<TaskSpan>> scanTasks(std::string_view body) {
    std::string_view tasksText;
    // The store's written form, {"rev":N,"tasks":...}, needs no walk through the whole text to
    // find its tasks; anything else is read member by member.
    constexpr std::string_view open = "{\"rev\":";
    constexpr std::string_view tasksKey = ",\"tasks\":";
    const std::size_t digits =
        open.size() + (body.size() > open.size() && body[open.size()] == '-');
    std::size_t afterRev = digits;
    while (afterRev < body.size() && body[afterRev] >= '0' && body[afterRev] <= '9') {
        ++afterRev;
    }
    if (body.starts_with(open) && afterRev > digits &&
        body.substr(afterRev).starts_with(tasksKey) && body.ends_with("}\n")) {
        const std::size_t start = afterRev + tasksKey.size();
        tasksText = body.substr(start, body.size() - 2 - start);
    } else if (const std::size_t start = json::skipSpace(body, 0);
               start < body.size() && body[start] == '{') {
        // Names and values alternate; of a repeated "tasks" the last counts, as the store reads it.
        const auto parts = json::members(body);
        for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
            if (parts[k] == "\"tasks\"") {
                tasksText = parts[k + 1];
            }
        }
    }
    if (tasksText.empty() || tasksText[0] != '[') {
        return std::nullopt;
    }
    std::vector<TaskSpan> tasks;
    std::size_t i = json::skipSpace(tasksText, 1);
    if (i < tasksText.size() && tasksText[i] == ']') {
        return tasks;
    }
    while (i < tasksText.size()) {
        std::string_view id;
        const std::size_t valueStop =
            tasksText[i] == '{' ? scanTaskObject(tasksText, i, id) : json::valueEnd(tasksText, i);
        if (valueStop == std::string_view::npos) {
            return std::nullopt;
        }
        tasks.push_back({id, tasksText.substr(i, valueStop - i)});
        i = json::skipSpace(tasksText, valueStop);
        if (i < tasksText.size() && tasksText[i] == ']') {
            return tasks;
        }
        if (i >= tasksText.size() || tasksText[i] != ',') {
            return std::nullopt;
        }
        i = json::skipSpace(tasksText, i + 1);
    }
    return std::nullopt;
}

std::vector<bool> retainedByAge(const std::vector<std::int64_t>& timesNs, std::int64_t nowNs) {
    // The bucket a version falls in by its age: 0 keeps everything, the others the last of each.
    const auto bucketOf = [nowNs](std::int64_t t) -> std::pair<int, std::int64_t> {
        const std::int64_t age = nowNs - t;
        if (age < dayNs) {
            return {0, 0};
        }
        if (age < 7 * dayNs) {
            return {1, floorDiv(t, hourNs)};
        }
        if (age < 90 * dayNs) {
            return {2, floorDiv(t, dayNs)};
        }
        // 1970-01-01 was a Thursday: three days on, weeks start on Monday.
        return {3, floorDiv(floorDiv(t, dayNs) + 3, 7)};
    };
    std::vector<bool> keep(timesNs.size(), false);
    for (std::size_t i = 0; i < timesNs.size(); ++i) {
        if (i + 1 == timesNs.size()) {
            keep[i] = true;
            break;
        }
        const auto bucket = bucketOf(timesNs[i]);
        keep[i] = bucket.first == 0 || bucket != bucketOf(timesNs[i + 1]);
    }
    return keep;
}

// --- the history --------------------------------------------------------------------------------

struct History::Entry {
    std::int64_t rev = 0;
    std::int64_t timeNs = 0;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;  // of the whole record
    bool keyframe = false;
    std::size_t bytes = 0;
    std::size_t added = 0;
    std::size_t deleted = 0;
    std::size_t changed = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;  // interned id, hash
};

namespace {

// Counts of a version against the one before it, by interned id.
struct DiffCounter {
    std::vector<std::uint32_t> hashOf;
    std::vector<std::uint32_t> stamp;
    std::uint32_t generation = 0;

    template <typename Marks>
    void count(const Marks* previous, const Marks& now, std::size_t idCount, std::size_t& added,
               std::size_t& deleted, std::size_t& changed) {
        added = deleted = changed = 0;
        if (previous == nullptr) {
            added = now.size();
            return;
        }
        hashOf.resize(idCount);
        stamp.resize(idCount, 0);
        // Two generations per call: one marks "in previous", the next "seen in now".
        generation += 2;
        const std::uint32_t inPrevious = generation - 1;
        const std::uint32_t seen = generation;
        for (const auto& [id, hash] : *previous) {
            stamp[id] = inPrevious;
            hashOf[id] = hash;
        }
        std::size_t matched = 0;
        for (const auto& [id, hash] : now) {
            if (stamp[id] == inPrevious) {
                ++matched;
                if (hashOf[id] != hash) {
                    ++changed;
                }
                stamp[id] = seen;
            } else if (stamp[id] != seen) {
                ++added;
            }
        }
        deleted = previous->size() - std::min(previous->size(), matched);
    }
};

}  // namespace

History::History(std::string path, std::string dataPath, Options options)
    : path_(std::move(path)), dataPath_(std::move(dataPath)), options_(std::move(options)) {}

std::unique_ptr<History> History::open(std::string path, std::string dataPath,
                                       std::int64_t currentRev,
                                       std::shared_ptr<const std::string> current,
                                       Options options) {
    if (!options.clock) {
        options.clock = wallClockNs;
    }
    if (!options.localClock) {
        options.localClock = localNow;
    }
    if (!options.notify) {
        options.notify = printLine;
    }
    options.keyframeEvery = std::max<std::size_t>(options.keyframeEvery, 1);
    std::unique_ptr<History> history(
        new History(std::move(path), std::move(dataPath), std::move(options)));
    History* self = history.get();
    history->writer_ = std::thread(
        [self, currentRev, current = std::move(current)] { self->run(currentRev, current); });
    return history;
}

History::~History() {
    {
        const std::lock_guard lock(mu_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
}

std::uint32_t History::internId(std::string_view id) {
    auto it = idIndex_.find(id);
    if (it != idIndex_.end()) {
        return it->second;
    }
    const auto index = static_cast<std::uint32_t>(ids_.size());
    ids_.emplace_back(id);
    idIndex_.emplace(ids_.back(), index);
    return index;
}

void History::reportFailure(const std::string& error) {
    if (!failing_) {
        failing_ = true;
        options_.notify("기록을 남기지 못했습니다 (저장은 되었습니다): " + error);
    }
}

void History::reportSuccess() {
    failing_ = false;
}

void History::run(std::int64_t startRev, std::shared_ptr<const std::string> start) {
    // The writer works after the replies; on a busy machine the requests go first.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5));
    {
        const std::lock_guard fileLock(fileMu_);
        if (!openFile(false)) {
            fd_ = FileDescriptor();
        }
        // No data file: nothing was found, and nothing is written before the first save.
        struct stat st {};
        const bool found = ::stat(dataPath_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        const bool same = lastBody_ && start && *lastBody_ == *start;
        if (found && start && !same) {
            if (append({startRev, start, options_.clock(), nullptr})) {
                reportSuccess();
            }
        }
        compactIfDue(true);
    }
    std::unique_lock lock(mu_);
    bool warmed = false;
    for (;;) {
        busy_ = !queue_.empty();
        changed_.notify_all();
        if (!warmed && queue_.empty() && !stopping_) {
            // Once idle, the trash's texts are read, so that its first listing is quick. The
            // listing of versions need not wait for it.
            warmed = true;
            lock.unlock();
            {
                const std::lock_guard fileLock(fileMu_);
                static_cast<void>(deletedLocked());
            }
            lock.lock();
            continue;
        }
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, with nothing left
        }
        busy_ = true;
        Job job = std::move(queue_.front());
        lock.unlock();
        {
            const std::lock_guard fileLock(fileMu_);
            const bool written = append(job);
            if (job.written) {
                job.written->set_value(written);
            }
            if (written) {
                reportSuccess();
                compactIfDue(false);
            }
        }
        lock.lock();
        queue_.pop_front();
    }
}

void History::record(std::int64_t rev, std::shared_ptr<const std::string> body) {
    std::unique_lock lock(mu_);
    // Taken at once while the writer keeps up. A writer far behind holds its caller back: the
    // bodies waiting are the board's size each, and a crash loses only those (the data file
    // holds the newest, which the next start records).
    changed_.wait(lock, [this] { return queue_.size() < queueLimit || stopping_; });
    queue_.push_back({rev, std::move(body), options_.clock(), nullptr});
    changed_.notify_all();
}

bool History::recordAndWait(std::int64_t rev, std::shared_ptr<const std::string> body) {
    auto written = std::make_shared<std::promise<bool>>();
    std::future<bool> outcome = written->get_future();
    {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [this] { return queue_.empty() || stopping_; });
        if (stopping_) {
            return false;
        }
        queue_.push_back({rev, std::move(body), options_.clock(), written});
    }
    changed_.notify_all();
    return outcome.get();
}

void History::waitDrained(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return (queue_.empty() && !busy_) || stopping_; });
}

void History::waitIdle() {
    std::unique_lock lock(mu_);
    waitDrained(lock);
}

// Starts a new, empty history at path_ (whatever is there has been moved aside or is missing).
void History::resetFile(const std::string& why) {
    fd_ = FileDescriptor();
    end_ = 0;
    lastBody_.reset();
    lastSummary_.clear();
    sinceKeyframe_ = 0;
    chainBytes_ = 0;
    keyframeBytes_ = 0;
    cursorAt_ = SIZE_MAX;
    {
        const std::lock_guard lock(mu_);
        entries_.clear();
        deletedTexts_.clear();
    }
    if (!why.empty()) {
        options_.notify(why);
    }
}

namespace {

// The mode a new history file gets: the data file's, or 0644 under the umask without one.
std::optional<mode_t> dataFileMode(const std::string& dataPath) {
    struct stat data {};
    if (::stat(dataPath.c_str(), &data) == 0) {
        return data.st_mode & 07777;
    }
    return std::nullopt;
}

// Writes `content` as the whole of a new file at `path` through a flushed temporary file
// renamed over it, with the data file's mode.
FileDescriptor replaceHistoryFile(const std::string& path, const std::string& dataPath,
                                  std::string_view content, std::string& error) {
    const std::string tmp = path + ".tmp";
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
        error = systemError("remove", tmp, errno);
        return FileDescriptor();
    }
    const std::optional<mode_t> mode = dataFileMode(dataPath);
    FileDescriptor fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             mode.value_or(0644)));
    if (!fd.valid()) {
        error = systemError("open", tmp, errno);
        return FileDescriptor();
    }
    const auto fail = [&](std::string why) {
        ::unlink(tmp.c_str());
        error = std::move(why);
        return FileDescriptor();
    };
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        return fail(systemError("chmod", tmp, errno));
    }
    if (auto e = writeAllAt(fd.get(), content, 0, tmp)) {
        return fail(*e);
    }
    if (::fsync(fd.get()) != 0) {
        return fail(systemError("sync", tmp, errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(systemError("rename", tmp + " " + path, errno));
    }
    syncDirectory(directoryOf(path));
    return fd;
}

// Creates a new, empty history at `path`, where nothing is. Made in place: a crash before its
// header is complete leaves a file that the next open takes for an empty history.
FileDescriptor createHistoryFile(const std::string& path, const std::string& dataPath,
                                 std::string& error) {
    const std::optional<mode_t> mode = dataFileMode(dataPath);
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             mode.value_or(0644)));
    if (!fd.valid()) {
        error = systemError("open", path, errno);
        return FileDescriptor();
    }
    if (mode && ::fchmod(fd.get(), *mode) != 0) {
        error = systemError("chmod", path, errno);
        return FileDescriptor();
    }
    if (auto e = writeAllAt(fd.get(), fileHeader(), 0, path)) {
        error = *e;
        return FileDescriptor();
    }
    if (::fsync(fd.get()) != 0) {
        error = systemError("sync", path, errno);
        return FileDescriptor();
    }
    syncDirectory(directoryOf(path));
    return fd;
}

}  // namespace

// With fileMu_ held: opens the history, checks every record, cuts off a torn last one, and
// loads the index. A damaged file is moved aside and, with `create`, a new one begun (as when
// there is none). False when there is no usable file (the failure has been reported).
bool History::openFile(bool create) {
    resetFile("");
    FileDescriptor fd(::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::string why;
    if (!fd.valid()) {
        const int err = errno;
        if (err == ELOOP) {
            why = "a symbolic link";
        } else if (err != ENOENT) {
            reportFailure(systemError("open", path_, err));
            return false;
        }
    }
    std::string data;
    if (fd.valid()) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            reportFailure(systemError("stat", path_, errno));
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "not a regular file";
            fd = FileDescriptor();
        } else {
            data.resize(static_cast<std::size_t>(st.st_size));
            if (!readAllAt(fd.get(), data.data(), data.size(), 0)) {
                reportFailure(systemError("read", path_, errno));
                return false;
            }
        }
    }
    const std::string_view bytes = data;
    struct Scanned {
        RecordHeader header;
        std::uint64_t offset;
        std::vector<SummaryLine> lines;
    };
    std::vector<Scanned> records;
    // Decoded, kept until the index is built, which views them: a deque, so that they stay put.
    std::deque<std::string> summaries;
    std::uint64_t goodEnd = fileHeaderSize;
    bool headerTorn = false;
    if (fd.valid() && why.empty()) {
        const std::string header = fileHeader();
        if (bytes.size() < fileHeaderSize) {
            // The creation of the file did not finish: an empty history, unless it is something
            // else altogether.
            headerTorn = header.starts_with(bytes) ||
                         bytes.find_first_not_of('\0') == std::string_view::npos;
            if (!headerTorn) {
                why = "damaged (no history header)";
            }
        } else if (bytes.substr(0, 8) != fileMagic || get32(bytes.data() + 8) != formatVersion) {
            why = "damaged (no history header)";
        }
    }
    if (headerTorn) {
        if (::ftruncate(fd.get(), 0) != 0 || writeAllAt(fd.get(), fileHeader(), 0, path_) ||
            ::fsync(fd.get()) != 0) {
            reportFailure(systemError("write", path_, errno));
            return false;
        }
        data = fileHeader();
    }
    if (fd.valid() && why.empty()) {
        std::string previousSummary;
        std::uint64_t at = fileHeaderSize;
        while (at < bytes.size()) {
            const std::string_view rest = bytes.substr(at);
            const auto header = parseHeader(rest);
            if (!header) {
                // A header cut short, or one never written: the tail of a write that did not
                // finish. Anything else is damage.
                const bool torn = rest.size() < recordHeaderSize ||
                                  rest.find_first_not_of('\0') == std::string_view::npos;
                if (!torn) {
                    why = "damaged (a bad record at byte " + std::to_string(at) + ")";
                }
                break;
            }
            if (header->recordSize() > rest.size()) {
                break;  // torn: the record runs past the end of the file
            }
            const std::string_view record = rest.substr(0, header->recordSize());
            const std::string_view frames = record.substr(recordHeaderSize);
            const bool last = header->recordSize() == rest.size();
            if (crc32(frames) != header->payloadCrc) {
                if (!last) {
                    why = "damaged (a bad record at byte " + std::to_string(at) + ")";
                }
                break;  // the last record: written in part before a crash
            }
            if (!header->keyframe() && records.empty()) {
                why = "damaged (the first record refers to a missing one)";
                break;
            }
            auto summary =
                decompressFrame(frames.substr(0, header->summaryFrame),
                                header->keyframe() ? "" : previousSummary, header->summarySize);
            std::optional<std::vector<SummaryLine>> lines;
            if (summary) {
                summaries.push_back(std::move(*summary));
                lines = parseSummary(summaries.back());
            }
            if (!lines) {
                why = "damaged (a record that does not decompress at byte " + std::to_string(at) +
                      ")";
                break;
            }
            previousSummary = summaries.back();
            records.push_back({*header, at, std::move(*lines)});
            at += header->recordSize();
            goodEnd = at;
        }
    }
    if (!why.empty()) {
        std::string error;
        const auto aside = moveAside(path_, options_.localClock(), error);
        if (!aside) {
            reportFailure("history " + path_ + " is " + why + " and " + error);
            return false;
        }
        resetFile("기록 파일이 " + why + " 이라 " + baseNameOf(*aside) +
                  " 로 옮겨두고 새로 시작합니다");
        fd = FileDescriptor();
        data.clear();
        records.clear();
    }
    if (!fd.valid()) {
        if (!create) {
            return true;  // nothing yet: the first record creates it
        }
        std::string error;
        fd = createHistoryFile(path_, dataPath_, error);
        if (!fd.valid()) {
            reportFailure(error);
            return false;
        }
        goodEnd = fileHeaderSize;
    } else if (goodEnd < bytes.size()) {
        // Cut off the torn tail, so that the next record follows the last whole one.
        if (::ftruncate(fd.get(), static_cast<off_t>(goodEnd)) != 0 || ::fsync(fd.get()) != 0) {
            reportFailure(systemError("truncate", path_, errno));
            return false;
        }
    }
    fd_ = std::move(fd);
    end_ = goodEnd;
    compactedSize_ = goodEnd;

    // The index, and the newest version decoded: the next record refers to it.
    DiffCounter counter;
    std::vector<Entry> entries;
    entries.reserve(records.size());
    {
        const std::lock_guard lock(mu_);
        for (const Scanned& r : records) {
            Entry e;
            e.rev = r.header.rev;
            e.timeNs = r.header.timeNs;
            e.offset = r.offset;
            e.size = r.header.recordSize();
            e.keyframe = r.header.keyframe();
            e.bytes = r.header.bodySize;
            e.marks.reserve(r.lines.size());
            for (const SummaryLine& line : r.lines) {
                e.marks.emplace_back(internId(line.id), line.hash);
            }
            counter.count(entries.empty() ? nullptr : &entries.back().marks, e.marks, ids_.size(),
                          e.added, e.deleted, e.changed);
            entries.push_back(std::move(e));
        }
        entries_ = std::move(entries);
    }
    if (!records.empty()) {
        auto body = readLocked(records.size() - 1);
        if (!body) {
            // CRCs matched but the body does not decompress: not to be built on.
            std::string error;
            const auto aside = moveAside(path_, options_.localClock(), error);
            resetFile(aside ? "기록 파일이 damaged (a record that does not decompress) 이라 " +
                                  baseNameOf(*aside) + " 로 옮겨두고 새로 시작합니다"
                            : "");
            if (!aside) {
                reportFailure("history " + path_ + " is damaged and " + error);
                return false;
            }
            return openFile(create);
        }
        lastBody_ = std::make_shared<const std::string>(std::move(*body));
        lastSummary_ = summaries.back();
        const std::lock_guard lock(mu_);
        measureChain();
    }
    return true;
}

// With mu_ held: how far the newest chain has grown, from the index.
void History::measureChain() {
    sinceKeyframe_ = 0;
    chainBytes_ = 0;
    keyframeBytes_ = 0;
    for (std::size_t i = entries_.size(); i-- > 0;) {
        if (entries_[i].keyframe) {
            keyframeBytes_ = entries_[i].size;
            break;
        }
        ++sinceKeyframe_;
        chainBytes_ += entries_[i].size;
    }
}

// With fileMu_ held: writes one version as the next record and adds it to the index.
bool History::append(const Job& job) {
    if (!job.body) {
        return false;
    }
    // A history removed while zelvo runs is begun again rather than written into the void.
    struct stat st {};
    if (fd_.valid() && (::fstat(fd_.get(), &st) != 0 || st.st_nlink == 0)) {
        fd_ = FileDescriptor();
    }
    if (!fd_.valid() && !openFile(true)) {
        return false;
    }
    std::int64_t rev = job.rev;
    std::int64_t previousRev = 0;
    {
        const std::lock_guard lock(mu_);
        if (!entries_.empty()) {
            previousRev = entries_.back().rev;
            if (rev <= previousRev && previousRev < INT64_MAX) {
                rev = previousRev + 1;
            }
        }
    }
    const std::string& body = *job.body;
    const auto tasks = scanTasks(body);
    const std::vector<TaskSpan> spans = tasks.value_or(std::vector<TaskSpan>{});
    std::vector<std::uint32_t> hashes;
    hashes.reserve(spans.size());
    for (const TaskSpan& t : spans) {
        hashes.push_back(taskHash(t.text));
    }
    std::string summary = makeSummary(spans, hashes);
    // A new chain when this one is long, or when its deltas together outweigh a whole version.
    const bool keyframe =
        !lastBody_ || sinceKeyframe_ + 1 >= options_.keyframeEvery || chainBytes_ > keyframeBytes_;
    std::optional<Content> previous;
    if (!keyframe) {
        previous = Content{lastSummary_, *lastBody_};
    }
    const std::int64_t now = job.timeNs;
    const auto record = encodeRecord(rev, now, {summary, body}, previous);
    if (!record) {
        reportFailure("compress a version for " + path_);
        return false;
    }
    if (auto error = writeAllAt(fd_.get(), *record, end_, path_)) {
        if (::ftruncate(fd_.get(), static_cast<off_t>(end_)) != 0) {
            // The tail is left for the next write to overwrite, or the next open to cut off.
        }
        reportFailure(*error);
        return false;
    }
    if (options_.sync && ::fdatasync(fd_.get()) != 0) {
        const int err = errno;
        static_cast<void>(::ftruncate(fd_.get(), static_cast<off_t>(end_)));
        reportFailure(systemError("sync", path_, err));
        return false;
    }

    Entry entry;
    entry.rev = rev;
    entry.timeNs = now;
    entry.offset = end_;
    entry.size = record->size();
    entry.keyframe = keyframe;
    entry.bytes = body.size();
    std::vector<std::uint32_t> goneIds;
    {
        const std::lock_guard lock(mu_);
        entry.marks.reserve(spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            entry.marks.emplace_back(internId(spans[i].id), hashes[i]);
        }
        DiffCounter counter;
        const auto* before = entries_.empty() ? nullptr : &entries_.back().marks;
        counter.count(before, entry.marks, ids_.size(), entry.added, entry.deleted, entry.changed);
        if (before != nullptr && entry.deleted > 0) {
            std::unordered_set<std::uint32_t> now;
            for (const auto& mark : entry.marks) {
                now.insert(mark.first);
            }
            for (const auto& mark : *before) {
                if (!now.count(mark.first)) {
                    goneIds.push_back(mark.first);
                }
            }
        }
        entries_.push_back(std::move(entry));
    }
    // The deleted tasks' texts, from the body still in memory: the trash then needs no decoding.
    if (!goneIds.empty() && lastBody_) {
        if (const auto before = scanTasks(*lastBody_)) {
            const std::lock_guard lock(mu_);
            const std::unordered_set<std::uint32_t> gone(goneIds.begin(), goneIds.end());
            for (const TaskSpan& t : *before) {
                const auto found = idIndex_.find(t.id);
                if (found != idIndex_.end() && gone.count(found->second)) {
                    deletedTexts_[{previousRev, found->second}] = std::string(t.text);
                }
            }
        }
    }
    end_ += record->size();
    lastBody_ = job.body;
    lastSummary_ = std::move(summary);
    sinceKeyframe_ = keyframe ? 0 : sinceKeyframe_ + 1;
    chainBytes_ = keyframe ? 0 : chainBytes_ + record->size();
    if (keyframe) {
        keyframeBytes_ = record->size();
    }
    return true;
}

// With fileMu_ held: the body of entries_[index], decoded from its chain's keyframe or from the
// version read last when that is on the way.
std::optional<std::string> History::readLocked(std::size_t index) {
    struct Step {
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<Step> steps;
    bool fromCursor = false;
    {
        const std::lock_guard lock(mu_);
        if (index >= entries_.size()) {
            return std::nullopt;
        }
        if (index + 1 == entries_.size() && lastBody_) {
            return *lastBody_;
        }
        if (index == cursorAt_) {
            return cursorBody_;
        }
        std::size_t first = index;
        while (first > 0 && !entries_[first].keyframe) {
            --first;
        }
        if (cursorAt_ != SIZE_MAX && cursorAt_ >= first && cursorAt_ < index) {
            first = cursorAt_ + 1;
            fromCursor = true;
        }
        for (std::size_t i = first; i <= index; ++i) {
            steps.push_back({entries_[i].offset, entries_[i].size});
        }
    }
    Decoded previous;
    if (fromCursor) {
        previous = {std::move(cursorSummary_), std::move(cursorBody_)};
    }
    cursorAt_ = SIZE_MAX;
    bool havePrevious = fromCursor;
    std::string record;
    for (const Step& step : steps) {
        record.resize(step.size);
        if (!readAllAt(fd_.get(), record.data(), record.size(), step.offset)) {
            return std::nullopt;
        }
        auto decoded = decodeRecord(record, havePrevious ? &previous : nullptr);
        if (!decoded) {
            return std::nullopt;
        }
        previous = std::move(*decoded);
        havePrevious = true;
    }
    cursorAt_ = index;
    cursorSummary_ = std::move(previous.summary);
    cursorBody_ = previous.body;
    return std::move(previous.body);
}

// With fileMu_ held: thins the history out by age and size when it has grown enough since the
// last time (or at start-up), by writing the kept versions anew.
void History::compactIfDue(bool atStart) {
    if (!fd_.valid() || !lastBody_) {
        return;
    }
    const std::uint64_t cap = sizeCap(lastBody_->size());
    const bool grown = end_ >= 2 * compactedSize_ && end_ - compactedSize_ >= (1u << 20);
    if (!atStart && !grown && end_ <= cap) {
        return;
    }
    std::vector<std::int64_t> times;
    {
        const std::lock_guard lock(mu_);
        times.reserve(entries_.size());
        for (const Entry& e : entries_) {
            times.push_back(e.timeNs);
        }
    }
    const std::vector<bool> keep = retainedByAge(times, options_.clock());
    const bool dropsAny = std::find(keep.begin(), keep.end(), false) != keep.end();
    if ((dropsAny || end_ > cap) && !compact(keep, cap)) {
        reportFailure("compact " + path_);
    }
    // Tried again only after as much growth once more.
    compactedSize_ = end_;
}

// With fileMu_ held: writes the versions marked in `keep` into a new file (each against the one
// kept before it, or as it stands where that is unchanged), drops the oldest while the whole
// is over `cap`, and puts the new file in place of the old one.
bool History::compact(const std::vector<bool>& keep, std::uint64_t cap) {
    std::vector<Entry> old;
    {
        const std::lock_guard lock(mu_);
        old = entries_;
    }
    const std::size_t n = old.size();
    if (keep.size() != n || n == 0) {
        return false;
    }
    // Decodes old[i] along its chain, reusing the one decoded last.
    std::size_t at = SIZE_MAX;
    Decoded current;
    const auto decodeOld = [&](std::size_t i) -> const Decoded* {
        std::size_t first = i;
        while (first > 0 && !old[first].keyframe) {
            --first;
        }
        if (at != SIZE_MAX && at >= first && at <= i) {
            first = at + 1;
        }
        std::string record;
        for (std::size_t j = first; j <= i; ++j) {
            record.resize(old[j].size);
            if (!readAllAt(fd_.get(), record.data(), record.size(), old[j].offset)) {
                return nullptr;
            }
            auto decoded = decodeRecord(record, j == first && at != first - 1 ? nullptr : &current);
            if (!decoded) {
                at = SIZE_MAX;
                return nullptr;
            }
            current = std::move(*decoded);
            at = j;
        }
        return &current;
    };

    std::vector<std::string> records;
    std::vector<std::size_t> from;  // the old index of each new record
    std::vector<bool> keyframes;
    std::size_t chain = 0;  // records in the new chain so far
    std::optional<std::size_t> previousKept;
    for (std::size_t i = 0; i < n; ++i) {
        if (!keep[i]) {
            continue;
        }
        const bool unchanged = old[i].keyframe || (previousKept && *previousKept + 1 == i);
        if (unchanged) {
            std::string record(old[i].size, '\0');
            if (!readAllAt(fd_.get(), record.data(), record.size(), old[i].offset)) {
                return false;
            }
            records.push_back(std::move(record));
            keyframes.push_back(old[i].keyframe);
            chain = old[i].keyframe ? 1 : chain + 1;
        } else {
            // Its old predecessor goes: it is written again against the one kept before it,
            // or whole when its chain would grow too long with the records that follow it.
            std::size_t run = 0;
            for (std::size_t j = i + 1; j < n && keep[j] && !old[j].keyframe; ++j) {
                ++run;
            }
            const bool asKeyframe = !previousKept || chain + 1 + run > options_.keyframeEvery;
            Decoded before;
            if (!asKeyframe) {
                const Decoded* d = decodeOld(*previousKept);
                if (d == nullptr) {
                    return false;
                }
                before = *d;
            }
            const Decoded* d = decodeOld(i);
            if (d == nullptr) {
                return false;
            }
            auto record = encodeRecord(old[i].rev, old[i].timeNs, viewOf(*d),
                                       asKeyframe ? std::nullopt : std::optional(viewOf(before)));
            if (!record) {
                return false;
            }
            records.push_back(std::move(*record));
            keyframes.push_back(asKeyframe);
            chain = asKeyframe ? 1 : chain + 1;
        }
        from.push_back(i);
        previousKept = i;
    }

    // The size cap: the oldest go until the rest, begun with a keyframe, fits.
    std::uint64_t total = fileHeaderSize;
    for (const std::string& r : records) {
        total += r.size();
    }
    std::size_t drop = 0;
    if (total > cap) {
        Decoded running;
        for (std::size_t k = 0; k + 1 < records.size(); ++k) {
            auto decoded = decodeRecord(records[k], k == 0 || keyframes[k] ? nullptr : &running);
            if (!decoded) {
                return false;
            }
            running = std::move(*decoded);
            total -= records[k].size();
            drop = k + 1;
            // The new first record must stand alone.
            auto decodedNext = decodeRecord(records[k + 1], keyframes[k + 1] ? nullptr : &running);
            if (!decodedNext) {
                return false;
            }
            std::optional<std::string> whole =
                keyframes[k + 1] ? std::optional<std::string>(records[k + 1])
                                 : encodeRecord(old[from[k + 1]].rev, old[from[k + 1]].timeNs,
                                                viewOf(*decodedNext), std::nullopt);
            if (!whole) {
                return false;
            }
            if (total - records[k + 1].size() + whole->size() <= cap || k + 2 == records.size()) {
                total = total - records[k + 1].size() + whole->size();
                records[k + 1] = std::move(*whole);
                keyframes[k + 1] = true;
                break;
            }
        }
    }

    std::string content = fileHeader();
    content.reserve(total);
    std::vector<Entry> entries;
    for (std::size_t k = drop; k < records.size(); ++k) {
        Entry e = std::move(old[from[k]]);
        e.offset = content.size();
        e.size = records[k].size();
        e.keyframe = keyframes[k];
        content += records[k];
        entries.push_back(std::move(e));
    }
    std::string error;
    FileDescriptor fd = replaceHistoryFile(path_, dataPath_, content, error);
    if (!fd.valid()) {
        return false;
    }
    fd_ = std::move(fd);
    end_ = content.size();
    cursorAt_ = SIZE_MAX;
    const std::lock_guard lock(mu_);
    DiffCounter counter;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Entry& e = entries[k];
        counter.count(k == 0 ? nullptr : &entries[k - 1].marks, e.marks, ids_.size(), e.added,
                      e.deleted, e.changed);
    }
    std::unordered_set<std::int64_t> revs;
    for (const Entry& e : entries) {
        revs.insert(e.rev);
    }
    std::erase_if(deletedTexts_,
                  [&revs](const auto& item) { return !revs.count(item.first.first); });
    entries_ = std::move(entries);
    return true;
}

std::vector<History::Version> History::versions(bool withMarks) {
    std::unique_lock lock(mu_);
    waitDrained(lock);
    std::vector<Version> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) {
        Version v{e.rev, e.timeNs, e.marks.size(), e.bytes, e.added, e.deleted, e.changed, {}};
        if (withMarks) {
            v.marks.reserve(e.marks.size());
            for (const auto& [id, hash] : e.marks) {
                v.marks.push_back({ids_[id], hash});
            }
        }
        out.push_back(std::move(v));
    }
    return out;
}

std::optional<std::string> History::read(std::int64_t rev) {
    std::size_t index = 0;
    {
        std::unique_lock lock(mu_);
        waitDrained(lock);
        const auto it = std::lower_bound(entries_.begin(), entries_.end(), rev,
                                         [](const Entry& e, std::int64_t r) { return e.rev < r; });
        if (it == entries_.end() || it->rev != rev) {
            return std::nullopt;
        }
        index = static_cast<std::size_t>(it - entries_.begin());
    }
    const std::lock_guard fileLock(fileMu_);
    {
        // A compaction may have moved it in the meantime.
        const std::lock_guard lock(mu_);
        if (index >= entries_.size() || entries_[index].rev != rev) {
            const auto it =
                std::lower_bound(entries_.begin(), entries_.end(), rev,
                                 [](const Entry& e, std::int64_t r) { return e.rev < r; });
            if (it == entries_.end() || it->rev != rev) {
                return std::nullopt;
            }
            index = static_cast<std::size_t>(it - entries_.begin());
        }
    }
    return readLocked(index);
}

std::vector<History::Deleted> History::deleted() {
    {
        std::unique_lock lock(mu_);
        waitDrained(lock);
    }
    const std::lock_guard fileLock(fileMu_);
    return deletedLocked();
}

// With fileMu_ held.
std::vector<History::Deleted> History::deletedLocked() {
    struct Item {
        std::uint32_t id;
        std::size_t index;  // of the last version with it
        std::optional<std::uint32_t> after;
    };
    std::vector<Item> items;
    std::vector<std::size_t> toRead;
    {
        const std::lock_guard lock(mu_);
        if (entries_.size() < 2) {
            return {};
        }
        const std::int64_t cutoff = options_.clock() - trashAgeNs;
        // 0: unseen; 1: in the newest version; 2: already listed.
        std::vector<std::uint8_t> state(ids_.size(), 0);
        for (const auto& mark : entries_.back().marks) {
            state[mark.first] = 1;
        }
        const auto noId = idIndex_.find("");
        if (noId != idIndex_.end()) {
            state[noId->second] = 1;  // tasks without an id cannot be told apart
        }
        for (std::size_t i = entries_.size() - 1; i-- > 0 && entries_[i].timeNs >= cutoff;) {
            const auto& marks = entries_[i].marks;
            bool needsRead = false;
            for (std::size_t k = 0; k < marks.size(); ++k) {
                const std::uint32_t id = marks[k].first;
                if (state[id] != 0) {
                    continue;
                }
                state[id] = 2;
                items.push_back({id, i, k == 0 ? std::nullopt : std::optional(marks[k - 1].first)});
                if (!deletedTexts_.count({entries_[i].rev, id})) {
                    needsRead = true;
                }
            }
            if (needsRead) {
                toRead.push_back(i);
            }
        }
    }
    // Oldest first, so that versions of one chain are decoded one after the other.
    std::sort(toRead.begin(), toRead.end());
    for (const std::size_t index : toRead) {
        const auto body = readLocked(index);
        if (!body) {
            continue;
        }
        const auto tasks = scanTasks(*body);
        if (!tasks) {
            continue;
        }
        const std::lock_guard lock(mu_);
        for (const TaskSpan& t : *tasks) {
            const auto found = idIndex_.find(t.id);
            if (found != idIndex_.end()) {
                deletedTexts_.try_emplace(std::pair(entries_[index].rev, found->second),
                                          std::string(t.text));
            }
        }
    }
    std::vector<Deleted> out;
    const std::lock_guard lock(mu_);
    out.reserve(items.size());
    for (const Item& item : items) {
        const auto text = deletedTexts_.find({entries_[item.index].rev, item.id});
        if (text == deletedTexts_.end()) {
            continue;  // its version could not be read: nothing to bring back
        }
        out.push_back({text->second, entries_[item.index + 1].timeNs, entries_[item.index].rev,
                       item.after ? ids_[*item.after] : std::string()});
    }
    return out;
}

std::string History::versionsJson() {
    std::unique_lock lock(mu_);
    waitDrained(lock);
    std::string out = "{\"versions\":[";
    out.reserve(out.size() + entries_.size() * 110);
    for (std::size_t i = entries_.size(); i-- > 0;) {
        const Entry& e = entries_[i];
        out += "{\"rev\":";
        appendNumber(out, e.rev);
        out += ",\"time\":\"";
        out += isoTime(e.timeNs);
        out += "\",\"tasks\":";
        appendNumber(out, static_cast<std::int64_t>(e.marks.size()));
        out += ",\"bytes\":";
        appendNumber(out, static_cast<std::int64_t>(e.bytes));
        out += ",\"added\":";
        appendNumber(out, static_cast<std::int64_t>(e.added));
        out += ",\"deleted\":";
        appendNumber(out, static_cast<std::int64_t>(e.deleted));
        out += ",\"changed\":";
        appendNumber(out, static_cast<std::int64_t>(e.changed));
        out += i == 0 ? "}" : "},";
    }
    out += "]}";
    return out;
}

std::string History::deletedJson() {
    const std::vector<Deleted> items = deleted();
    std::string out = "{\"tasks\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Deleted& d = items[i];
        out += i == 0 ? "{\"task\":" : ",{\"task\":";
        out += d.task;
        out += ",\"deletedAt\":\"";
        out += isoTime(d.deletedNs);
        out += "\",\"rev\":";
        appendNumber(out, d.rev);
        out += ",\"after\":";
        out += d.after.empty() ? "null" : d.after;
        out += '}';
    }
    out += "]}";
    return out;
}

}  // namespace zelvo
