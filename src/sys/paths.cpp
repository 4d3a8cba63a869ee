/*
 * Turns the ways of naming the data file into one text. The lexical helpers cut, join and clean
 * path strings without touching the file system, while resolve() asks the kernel where a path
 * leads. That lookup expects an absolute, cleaned path, so absoluteDataPath() comes before
 * resolveDataPath(). Errors inside the lookup travel as nullopt, with errno deciding between a
 * missing part and a path that cannot be looked at.
 */
#include "sys/paths.hpp"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace zelvo {

namespace {

// The kernel's own limit on symlinks followed in one lookup.
constexpr int maxSymlinks = 40;

// The root already ends in a slash, so it gets none added and the result stays clean: "/" and "a"
// give "/a", not "//a".
std::string joinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::optional<std::string> realPath(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

std::optional<std::string> readLink(const std::string& path) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            return std::nullopt;
        }
        // readlink cuts a long target silently and adds no terminator, so a result that fills the
        // buffer may be incomplete. Only a shorter one is accepted; otherwise the buffer doubles,
        // 256 to 512 and so on.
        if (static_cast<std::size_t>(n) < buf.size()) {
            return std::string(buf.data(), static_cast<std::size_t>(n));
        }
        buf.resize(buf.size() * 2);
    }
}

// `path` is absolute and clean. `hops` counts the symlinks followed so far.
std::optional<std::string> resolve(const std::string& path, int hops) {
    if (auto whole = realPath(path)) {
        return whole;
    }
    // errno is still the one realpath set. The root ends the recursion here, since
    // directoryOf("/") is "/" again.
    if (errno != ENOENT || path == "/") {
        return std::nullopt;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode) || hops >= maxSymlinks) {
            return std::nullopt;
        }
        // A dangling link: its target is where the file will be created.
        const auto target = readLink(path);
        if (!target || target->empty()) {
            return std::nullopt;
        }
        if ((*target)[0] == '/') {
            return resolve(cleanPath(*target), hops + 1);
        }
        // A relative target counts from the directory the link really lies in.
        const auto dir = realPath(directoryOf(path));
        if (!dir) {
            return std::nullopt;
        }
        // With "/a/link" pointing to "../b/x" and "/a" being a real directory, this goes on with
        // "/b/x".
        return resolve(absolutePath(*target, *dir), hops + 1);
    }
    if (errno != ENOENT) {
        return std::nullopt;
    }
    // Not there yet: resolve what leads to it and keep the name.
    const auto dir = resolve(directoryOf(path), hops);
    if (!dir) {
        return std::nullopt;
    }
    // When only "/home" exists, "/home/new/t.json" recurses up to "/home", takes its real path and
    // then appends "new" and "t.json" on the way back.
    return joinPath(*dir, baseNameOf(path));
}

std::optional<std::string> currentDirectory(std::string& error) {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size()) != nullptr) {
            return std::string(buf.data());
        }
        if (errno != ERANGE) {
            error = std::string("getwd: ") + std::strerror(errno);
            return std::nullopt;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string defaultDataPath(const char* xdgConfigHome, const char* home) {
    constexpr std::string_view fallback = "zelvo-tasks.json";
    std::string configDir;
    if (xdgConfigHome != nullptr && *xdgConfigHome != '\0') {
        // A relative XDG_CONFIG_HOME gives the fallback name at once, even when HOME is set.
        if (xdgConfigHome[0] != '/') {
            return std::string(fallback);
        }
        configDir = xdgConfigHome;
    } else if (home != nullptr && *home != '\0') {
        configDir = std::string(home) + "/.config";
    } else {
        return std::string(fallback);
    }
    return cleanPath(configDir + "/zelvo/tasks.json");
}

std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    const bool rooted = path[0] == '/';
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    // The bound includes path.size() so that the position after a trailing slash is still a valid,
    // empty part; the next pos is then past the end and stops the loop.
    while (pos <= path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." removes the element before it, is dropped at the root, and is kept at the
            // start of a relative path: "/a/../../b" gives "/b", while "../../x" stays as it is.
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '/';
        }
        out += parts[i];
    }
    return out.empty() ? "." : out;
}

std::string absolutePath(std::string_view path, std::string_view cwd) {
    if (!path.empty() && path[0] == '/') {
        return cleanPath(path);
    }
    return cleanPath(std::string(cwd) + "/" + std::string(path));
}

// An empty path counts as relative and gives the working directory itself. `error` is left
// untouched on success.
std::optional<std::string> absoluteDataPath(std::string_view path, std::string& error) {
    if (!path.empty() && path[0] == '/') {
        return cleanPath(path);
    }
    const auto cwd = currentDirectory(error);
    if (!cwd) {
        return std::nullopt;
    }
    return absolutePath(path, *cwd);
}

std::string resolveDataPath(const std::string& path) {
    return resolve(path, 0).value_or(path);
}

}  // namespace zelvo
