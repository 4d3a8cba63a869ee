/*
 * Builds error texts in layers, from the system's wording up to the full line with its code.
 */
#include "sys/error.hpp"

#include <system_error>

namespace zelvo::sys {

std::string systemWording(int err) {
    return std::error_code(err, std::generic_category()).message();
}

std::string reasonOf(int err) {
    std::string reason = systemWording(err);
    // Only an ASCII capital changes: "No such file or directory" becomes "no such file or
    // directory".
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    }
    return reason;
}

std::string systemError(std::string_view op, std::string_view path, int err) {
    return std::string(op) + " " + std::string(path) + ": " + reasonOf(err);
}

Error errorOf(std::string_view op, std::string_view path, int err) {
    return {err, systemError(op, path, err)};
}

}  // namespace zelvo::sys
