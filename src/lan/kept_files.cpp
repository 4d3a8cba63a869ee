/*
 * Adapts the sys file functions to plain error texts. In the two writers nullopt means success; in
 * readSmallFile it means either no file or a failure, and `error` tells which.
 */
#include "lan/kept_files.hpp"

#include "sys/files.hpp"

namespace zelvo::lan {

std::optional<std::string> makeDirectories(const std::string& dir, unsigned bits) {
    if (auto failed = sys::makeDirectories(dir, bits)) {
        return failed->message;
    }
    return std::nullopt;
}

std::optional<std::string> replaceSmallFile(const std::string& path, const std::string& text,
                                            unsigned bits) {
    // The temporary name is fixed, so two writers of the same path must not run at once; Devices
    // writes under its mutex.
    const sys::Replaced replaced = sys::replaceFile(path, path + ".tmp", text, {bits, true});
    if (replaced.error) {
        return replaced.error->message;
    }
    return std::nullopt;
}

std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit,
                                         std::string& error) {
    sys::FileRead read = sys::readWholeFile(path, sys::Links::refuse);
    // `error` is left as it was, so callers that test it must pass it in empty.
    if (read.missing()) {
        return std::nullopt;
    }
    if (read.error) {
        error = read.error->message;
        return std::nullopt;
    }
    if (read.data->size() > limit) {
        error = "read " + path + ": file too large";
        return std::nullopt;
    }
    return std::move(read.data);
}

}  // namespace zelvo::lan
