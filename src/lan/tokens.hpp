// Secrets made from OpenSSL's random generator, and how they are kept: a device's token only as
// its SHA-256.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo::lan {

// `bytes` random bytes in unpadded base64url (safe in a URL fragment and a cookie); nullopt when
// the generator cannot deliver.
std::optional<std::string> randomToken(std::size_t bytes);

// Lower-case hex SHA-256 of `text`.
std::string sha256Hex(std::string_view text);

// Equality of two secrets in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace zelvo::lan
