/*
 * Turns a version's summary and body into one checksummed record and back. encodeRecord compresses
 * the two texts with compressFrame and has makeRecord put the header before them; decodeRecord
 * runs parseHeader first, then decompressFrame on each frame. A delta decodes only with the same
 * previous texts it was encoded against, so a chain is read from its keyframe onwards. zstd
 * contexts and the output buffer are kept per thread, so calls share them without a lock. Failures
 * come back as nullopt.
 */
#include "history/record_codec.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <utility>

namespace zelvo::codec {

namespace {

constexpr std::uint32_t recordMagic = 0x3152565a;  // "ZVR1"
// Keyframes are rare and worth squeezing; deltas are tiny whatever the level, and cheaper
// made fast.
constexpr int keyframeLevel = 3;
constexpr int deltaLevel = 1;
// From this size of a frame's previous text on, its delta is searched with long-distance matching.
constexpr std::size_t longPrefixBytes = std::size_t{64} << 10;

// Entry i is the CRC remainder of the single byte i, worked out bit by bit from the low end. For i
// = 128 seven shifts leave 1, and the eighth step gives 0xEDB88320.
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

// Shifts rather than copies, so the layout does not depend on the machine's byte order: 0x01020304
// becomes 04 03 02 01.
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

std::uint64_t get64(const char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(p[i]);
    }
    return v;
}

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// The smallest window log from 10 to 27 whose window holds `bytes`, or 27 beyond that: 100,000
// bytes give 17, since 2^16 is 65,536 and 2^17 is 131,072. The upper limit equals the windowLogMax
// in decompressFrame; raised here alone, it could make frames that the decoder refuses.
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
    // The context outlives the call, so settings of the last frame, such as long-distance
    // matching, must be cleared first.
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, prefix.empty() ? keyframeLevel : deltaLevel);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    // decompressFrame refuses a frame that does not state its size.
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
    // zstd only refers to the prefix, and for the next frame alone: its bytes must stay in place
    // until ZSTD_compress2 returns.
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

// Takes the frame lengths and the payload checksum from the frames themselves; those fields of `h`
// are not read.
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
    // Passing the first result in as the start value gives the CRC of both frames joined, without
    // joining them.
    put32(p + 40, crc32(bodyFrame, crc32(summaryFrame)));
    // Must come after the other fields, since it covers bytes 0 to 43 as they stand in `out`.
    put32(p + 44, crc32(std::string_view(out).substr(0, 44)));
    out += summaryFrame;
    out += bodyFrame;
    return out;
}

// Fills from the right, low digit first, and keeps leading zeros: 0x1f becomes 0000001f.
// parseSummary counts on the space at index 8.
void appendHex8(std::string& out, std::uint32_t v) {
    static constexpr char digits[] = "0123456789abcdef";
    char text[8];
    for (int i = 7; i >= 0; --i) {
        text[i] = digits[v & 0xF];
        v >>= 4;
    }
    out.append(text, sizeof text);
}

}  // namespace

std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // Undoes the final inversion of an earlier call, which lets a checksum carry on from its
    // result; the default 0 starts from all ones.
    crc = ~crc;
    for (const char ch : data) {
        crc = table[(crc ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t get32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, where char is signed,
        // over the higher bits.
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
    // Compared before `out` is allocated. zstd's results for an unknown size or a bad frame header
    // lie at the very top of 64 bits, so they cannot equal a size from a record's u32 fields.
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

std::optional<RecordHeader> parseHeader(std::string_view bytes) {
    if (bytes.size() < recordHeaderSize) {
        return std::nullopt;
    }
    const char* p = bytes.data();
    // `bytes` may run on past the header. Whether the frames are all there is for the caller to
    // check, as decodeRecord does.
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

std::optional<Decoded> decodeRecord(std::string_view record, const Decoded* previous) {
    const auto h = parseHeader(record);
    // The length must match exactly, so the substr calls below stay in range and the body frame is
    // the whole remainder.
    if (!h || record.size() != h->recordSize()) {
        return std::nullopt;
    }
    if (!h->keyframe() && previous == nullptr) {
        return std::nullopt;
    }
    const std::string_view summaryFrame = record.substr(recordHeaderSize, h->summaryFrame);
    const std::string_view bodyFrame = record.substr(recordHeaderSize + h->summaryFrame);
    // A keyframe ignores `previous` even when one is given.
    const std::string_view summaryPrefix = h->keyframe() ? std::string_view() : previous->summary;
    const std::string_view bodyPrefix = h->keyframe() ? std::string_view() : previous->body;
    auto summary = decompressFrame(summaryFrame, summaryPrefix, h->summarySize);
    auto body = decompressFrame(bodyFrame, bodyPrefix, h->bodySize);
    if (!summary || !body) {
        return std::nullopt;
    }
    return Decoded{std::move(*summary), std::move(*body)};
}

// Borrows from `d`, which must outlive the result and stay unchanged.
Content viewOf(const Decoded& d) {
    return {d.summary, d.body};
}

std::optional<std::string> encodeRecord(std::int64_t rev, std::int64_t timeNs, Content version,
                                        std::optional<Content> previous) {
    RecordHeader h;
    // `previous` decides the flag, even when its texts are empty: that record is still a delta,
    // and its frames are compressed and decompressed without a prefix.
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

std::string makeSummary(const std::vector<TaskSpan>& tasks,
                        const std::vector<std::uint32_t>& hashes) {
    std::string out;
    std::size_t size = 0;
    for (const TaskSpan& t : tasks) {
        // Eight digits, a space and a newline around the id: an id text of 3 characters takes 13.
        size += 10 + t.id.size();
    }
    out.reserve(size);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        // `hashes` is indexed unchecked, so it needs an entry for each task, in the same order.
        appendHex8(out, hashes[i]);
        out += ' ';
        out += tasks[i].id;
        out += '\n';
    }
    return out;
}

// Takes one line at a time off the front. An empty summary gives an empty list; a last line
// without its newline makes the whole result nullopt.
std::optional<std::vector<SummaryLine>> parseSummary(std::string_view summary) {
    std::vector<SummaryLine> lines;
    while (!summary.empty()) {
        const std::size_t end = summary.find('\n');
        // A newline at index 9 ends the shortest line allowed, one with an empty id.
        if (end == std::string_view::npos || end < 9 || summary[8] != ' ') {
            return std::nullopt;
        }
        std::uint32_t hash = 0;
        const auto [ptr, ec] = std::from_chars(summary.data(), summary.data() + 8, hash, 16);
        // from_chars stops without an error at the first character that is no hex digit:
        // "12g45678" would pass as 0x12 but for the pointer check.
        if (ec != std::errc() || ptr != summary.data() + 8) {
            return std::nullopt;
        }
        lines.push_back({hash, summary.substr(9, end - 9)});
        summary.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace zelvo::codec
