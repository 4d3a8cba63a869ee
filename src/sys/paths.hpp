// The data file's paths: the default one, the absolute form that the console and the page show,
// and the resolved form under which the file is really kept (symlinks followed), which also
// names the file's owner lock. The lexical cleaning here is the one that request paths go through
// too.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The data file's default path from XDG_CONFIG_HOME / HOME (nullptr or "" for unset).
std::string defaultDataPath(const char* xdgConfigHome, const char* home);

// The directory part and the last element of a slash-separated path, as dirname and basename
// split a cleaned one: "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and a name without a
// slash lies in the working directory, "." (never the root, which would move a relative data
// file's siblings elsewhere).
std::string directoryOf(const std::string& path);
std::string baseNameOf(const std::string& path);

// Lexical cleaning of a slash-separated path: no "." or ".." elements, no doubled or trailing
// slashes; "" becomes ".".
std::string cleanPath(std::string_view path);

// `path` made absolute against `cwd` (an absolute directory) and cleaned.
std::string absolutePath(std::string_view path, std::string_view cwd);

// `path` made absolute and cleaned. The working directory is asked for only when `path` is
// relative, so a start from a deleted directory works with an absolute path. nullopt and
// `error` set when the working directory cannot be determined.
std::optional<std::string> absoluteDataPath(std::string_view path, std::string& error);

// Where the file at the absolute, cleaned `path` really lives: every symlink on the way followed
// (a dangling one too, since its target may be created by the first save), so that each way of
// naming one file gives the same text. Parts that do not exist yet are kept as written. A path
// that cannot be looked at (no permission, a loop) is returned unchanged; opening it then
// reports the problem.
std::string resolveDataPath(const std::string& path);

}  // namespace zelvo
