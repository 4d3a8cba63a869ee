/*
 * Keeps the paired devices in memory behind one mutex and mirrors them to a JSON file. open reads
 * and checks the file; pair, recognise and revoke then change the list under the lock and have
 * writeLocked rewrite the whole file. A token leaves in the clear once, from pair, and is
 * afterwards matched by its hash. writtenSeen_ remembers the sighting times last saved, which lets
 * recognise skip most disk writes.
 */
#include "lan/devices.hpp"

#include <algorithm>
#include <ctime>

#include "json/json.hpp"
#include "lan/json_object.hpp"
#include "lan/kept_files.hpp"
#include "lan/tokens.hpp"
#include "sys/paths.hpp"
#include "sys/wall_clock.hpp"

namespace zelvo::lan {

namespace {

constexpr std::size_t fileLimit = 1024 * 1024;

// Length of a UTF-8 sequence judged by its lead byte, 0 for a byte that cannot start one. 0xEA
// shifted right by 4 is 14, so it leads three bytes; 0xB8 is a continuation byte and gives 0.
std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80         ? 1
           : (lead >> 5) == 6  ? 2
           : (lead >> 4) == 14 ? 3
           : (lead >> 3) == 30 ? 4
                               : 0;
}

}  // namespace

std::string isoTime(std::int64_t ns) {
    // The division drops the fraction: 1'999'999'999 ns becomes second 1.
    const std::time_t seconds = static_cast<std::time_t>(ns / 1'000'000'000);
    return sys::isoUtcSeconds(seconds);
}

std::string cleanDeviceName(std::string_view name) {
    std::string out;
    std::size_t chars = 0;
    // The limit counts sequences, not bytes, so 64 Hangul syllables of three bytes each take 192
    // bytes.
    for (std::size_t i = 0; i < name.size() && chars < deviceNameLimit;) {
        const auto lead = static_cast<unsigned char>(name[i]);
        std::size_t len = sequenceLength(lead);
        bool valid = len != 0 && i + len <= name.size();
        for (std::size_t k = 1; valid && k < len; ++k) {
            valid = (static_cast<unsigned char>(name[i + k]) & 0xC0) == 0x80;
        }
        // Skipping a single byte lets the scan pick up again at once: a stray 0xE2 followed by "A"
        // still keeps the "A".
        if (!valid) {
            ++i;
            continue;
        }
        if (len == 1 && (lead < 0x20 || lead == 0x7F)) {
            i += 1;
            continue;
        }
        out.append(name.substr(i, len));
        ++chars;
        i += len;
    }
    // Trimming comes after the cut, so leading spaces have already used up part of the limit.
    const std::size_t begin = out.find_first_not_of(' ');
    if (begin == std::string::npos) {
        return "기기";
    }
    out = out.substr(begin, out.find_last_not_of(' ') - begin + 1);
    return out;
}

Devices::Devices(std::string path, std::vector<Device> devices)
    : path_(std::move(path)), devices_(std::move(devices)) {
    // These times were just read from the file, so they count as written.
    for (const Device& d : devices_) {
        writtenSeen_.push_back(d.lastSeenNs);
    }
}

// A mutex cannot be moved, so the new object starts with its own. `other` is not locked, so no
// other thread may be using it during the move.
Devices::Devices(Devices&& other) noexcept
    : path_(std::move(other.path_)),
      devices_(std::move(other.devices_)),
      writtenSeen_(std::move(other.writtenSeen_)) {}

std::optional<Devices> Devices::open(std::string path, std::string& error) {
    const std::optional<std::string> text = readSmallFile(path, fileLimit, error);
    // `error` must be empty on entry: it is what separates a failed read from a missing file,
    // which goes on as an empty list.
    if (!error.empty()) {
        return std::nullopt;
    }
    std::vector<Device> devices;
    if (text) {
        const std::string refusal = "read " + path + ": not a list of devices";
        const auto doc = JsonObject::parse(*text);
        const auto list = doc ? doc->raw("devices") : std::nullopt;
        const auto elements = list ? arrayElements(*list) : std::nullopt;
        if (!elements) {
            error = refusal;
            return std::nullopt;
        }
        for (const std::string_view element : *elements) {
            const auto d = JsonObject::parse(element);
            auto id = d ? d->string("id") : std::nullopt;
            auto name = d ? d->string("name") : std::nullopt;
            auto hash = d ? d->string("tokenHash") : std::nullopt;
            const auto pairedAt = d ? d->integer("pairedAt") : std::nullopt;
            const auto lastSeen = d ? d->integer("lastSeen") : std::nullopt;
            // One incomplete entry refuses the whole file; skipping it would drop that device at
            // the next write.
            if (!id || !name || !hash || !pairedAt || !lastSeen) {
                error = refusal;
                return std::nullopt;
            }
            devices.push_back(
                {std::move(*id), std::move(*name), std::move(*hash), *pairedAt, *lastSeen});
        }
    }
    return Devices(std::move(path), std::move(devices));
}

// Call with mutex_ held; it takes no lock itself, and the mutex is not recursive.
std::optional<std::string> Devices::writeLocked() {
    std::string text = "{\"devices\":[";
    for (const Device& d : devices_) {
        // The text ends in '[' just before the first device; later it ends in '}'.
        if (text.back() != '[') {
            text += ',';
        }
        text += "{\"id\":" + json::quote(d.id) + ",\"name\":" + json::quote(d.name) +
                ",\"tokenHash\":" + json::quote(d.tokenHash) +
                ",\"pairedAt\":" + std::to_string(d.pairedAtNs) +
                ",\"lastSeen\":" + std::to_string(d.lastSeenNs) + "}";
    }
    text += "]}\n";
    if (auto failed = makeDirectories(directoryOf(path_), 0700)) {
        return failed;
    }
    if (auto failed = replaceSmallFile(path_, text, 0600)) {
        return failed;
    }
    // Updated after a successful write, so a sighting that failed to save is tried again the next
    // time.
    writtenSeen_.clear();
    for (const Device& d : devices_) {
        writtenSeen_.push_back(d.lastSeenNs);
    }
    return std::nullopt;
}

std::optional<Devices::Paired> Devices::pair(std::string_view name, std::int64_t nowNs,
                                             std::string& error) {
    // Random values are drawn before the lock is taken, so a failure here leaves the list
    // untouched.
    auto token = randomToken(tokenBytes);
    auto id = randomToken(9);
    if (!token || !id) {
        error = "secure random source unavailable";
        return std::nullopt;
    }
    const std::lock_guard lock(mutex_);
    devices_.push_back({*id, cleanDeviceName(name), sha256Hex(*token), nowNs, nowNs});
    if (auto failed = writeLocked()) {
        // Takes back the entry just added, so memory does not accept a device that the file lacks.
        devices_.pop_back();
        error = *failed;
        return std::nullopt;
    }
    return Paired{std::move(*id), std::move(*token)};
}

std::optional<std::string> Devices::recognise(std::string_view token, std::int64_t nowNs) {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::string hash = sha256Hex(token);
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device& d = devices_[i];
        // Hashes are compared, never the tokens, through sameSecret rather than ==.
        if (!sameSecret(d.tokenHash, hash)) {
            continue;
        }
        d.lastSeenNs = nowNs;
        // With a last write at second 0, a sighting at second 59 changes memory alone and one at
        // second 60 is saved. The size test guards the index.
        if (i >= writtenSeen_.size() || nowNs - writtenSeen_[i] >= lastSeenWriteNs) {
            // Best effort: a sighting not written costs only the date shown in the list.
            (void)writeLocked();
        }
        return d.id;
    }
    return std::nullopt;
}

bool Devices::revoke(std::string_view id, std::string& error) {
    const std::lock_guard lock(mutex_);
    const auto it =
        std::find_if(devices_.begin(), devices_.end(), [&](const Device& d) { return d.id == id; });
    if (it == devices_.end()) {
        return false;
    }
    devices_.erase(it);
    // A failed write does not restore the device. The result is still true, so callers have to
    // look at `error` as well.
    if (auto failed = writeLocked()) {
        error = *failed;
    }
    return true;
}

std::vector<Device> Devices::list() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy, so callers can walk it without holding the lock.
    return devices_;
}

}  // namespace zelvo::lan
