// Small files kept whole: a settings or state file, a key. Each is replaced through a new
// temporary file that is flushed and renamed over it, so a reader finds the old text or the new
// one, never a fragment, and a crash after the reply cannot take the change back.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zelvo {

// Creates `dir` and its missing ancestors with `mode` (under the umask). nullopt on success,
// else the error text.
std::optional<std::string> makeDirectories(const std::string& dir, mode_t mode);

// Replaces `path` with `text`, the new file created with exactly `mode` (the umask cannot widen
// or narrow it), through "PATH.tmp": written, flushed, renamed, and the directory flushed.
// nullopt on success, else the error text (and the old file is left as it was).
std::optional<std::string> replaceSmallFile(const std::string& path, const std::string& text,
                                            mode_t mode);

// The whole file, or nullopt when it does not exist. A file longer than `limit` bytes, a
// non-regular file or a read failure sets `error`.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error);

}  // namespace zelvo
