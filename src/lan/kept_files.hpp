// The network listener's small files (the key, the certificate, the device list, the switch),
// each kept whole through sys/'s durable replacement; errors as their console text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zelvo::lan {

// Creates `dir` and its missing ancestors with `bits`; nullopt on success, else the error.
std::optional<std::string> makeDirectories(const std::string& dir, unsigned bits);

// Replaces `path` with `text` through "PATH.tmp", flushed, renamed and its directory flushed; a
// new file gets exactly `bits`, whatever the umask. nullopt on success, else the error (the old
// file then stands as it was).
std::optional<std::string> replaceSmallFile(const std::string& path, const std::string& text,
                                            unsigned bits);

// The whole file, or nullopt when there is none. A symlink, a file longer than `limit` bytes or
// a read failure sets `error`.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error);

}  // namespace zelvo::lan
