/*
 * Makes random tokens and hashes and compares them as text, all through OpenSSL and without any
 * shared state.
 */
#include "lan/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <vector>

namespace zelvo::lan {

std::optional<std::string> randomToken(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        return std::nullopt;
    }
    // Base64 turns every started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL, hence the extra 1. For 32 bytes that is 4 * 11 + 1 = 45; n is 44, and dropping one '='
    // leaves 43.
    std::string text(4 * ((bytes + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), raw.data(),
                                  static_cast<int>(raw.size()));
    OPENSSL_cleanse(raw.data(), raw.size());
    text.resize(static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return text;
}

std::string sha256Hex(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first, so the byte 0xaf becomes "af".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths, so the size is compared first.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zelvo::lan
