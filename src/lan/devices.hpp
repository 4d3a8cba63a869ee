// The paired devices, kept in the user's state directory (never beside the data file, which sync
// tools copy to other machines): each with its name, when it was paired and last seen, and only
// the SHA-256 of its token, so that the file alone lets nobody in.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::lan {

inline constexpr std::size_t tokenBytes = 32;  // 256 bits
inline constexpr std::size_t deviceNameLimit = 64;
// lastSeen is written to disk at most this often per device; in memory it is always current.
inline constexpr std::int64_t lastSeenWriteNs = 60LL * 1'000'000'000;

struct Device {
    std::string id;
    std::string name;
    std::string tokenHash;
    std::int64_t pairedAtNs = 0;
    std::int64_t lastSeenNs = 0;
};

// "YYYY-MM-DDTHH:MM:SSZ" of Unix nanoseconds.
std::string isoTime(std::int64_t ns);

// A device name as stored: control characters dropped, spaces trimmed, at most deviceNameLimit
// characters (whole UTF-8 sequences); "기기" when nothing is left.
std::string cleanDeviceName(std::string_view name);

class Devices {
  public:
    // The list in `path`; a missing file is an empty list. nullopt and `error` for a file that
    // cannot be read as one: it is left alone, and pairing stays off rather than start a new list
    // over it.
    static std::optional<Devices> open(std::string path, std::string& error);

    Devices(Devices&& other) noexcept;

    struct Paired {
        std::string id;
        std::string token;
    };
    // Adds a device and writes the list; nullopt and `error` when it cannot be written (the
    // device is then not added).
    std::optional<Paired> pair(std::string_view name, std::int64_t nowNs, std::string& error);

    // The id of the device whose token this is, its last sighting moved to `nowNs`.
    std::optional<std::string> recognise(std::string_view token, std::int64_t nowNs);

    // Removes the device and writes the list; false when no device has that id. Revoked in
    // memory at once, even when the write fails (then `error` says so).
    bool revoke(std::string_view id, std::string& error);

    std::vector<Device> list() const;

  private:
    Devices(std::string path, std::vector<Device> devices);
    std::optional<std::string> writeLocked();

    std::string path_;
    mutable std::mutex mutex_;
    std::vector<Device> devices_;
    std::vector<std::int64_t> writtenSeen_;  // lastSeen as last written, per device
};

}  // namespace zelvo::lan
