// The network listener's identity: an ECDSA P-256 key kept in the user's configuration directory
// (mode 0600), so that its fingerprint stays the same from run to run, and a self-signed
// certificate for the machine's current names, made again when those change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo::lan {

struct Identity {
    std::string keyPem;
    std::string certPem;
    std::vector<std::string> names;  // the certificate's subject alternative names, as given
    std::string fingerprint;         // SHA-256 of the public key (SPKI), grouped hex
};

// Upper-case hex digits in groups of four, separated by spaces: "3F2A 9C01 …".
std::string groupedHex(std::span<const unsigned char> bytes);

// A new P-256 private key in PKCS#8 PEM; nullopt and `error` when OpenSSL fails.
std::optional<std::string> makeKey(std::string& error);

// A self-signed certificate for `keyPem` naming `names` (IP addresses and DNS names alike) as its
// subject alternative names, valid from an hour before `nowSeconds` for 397 days.
std::optional<std::string> makeCertificate(const std::string& keyPem,
                                           const std::vector<std::string>& names,
                                           std::int64_t nowSeconds, std::string& error);

// The grouped-hex SHA-256 of the public key of a certificate or a private key in PEM.
std::optional<std::string> fingerprintOf(const std::string& pem, std::string& error);

// The certificate's subject alternative names, in the text makeCertificate was given; empty for
// text that is no certificate.
std::vector<std::string> certificateNames(const std::string& certPem);

// Seconds until the certificate's end (negative once past it); nullopt for no certificate.
std::optional<std::int64_t> secondsLeft(const std::string& certPem, std::int64_t nowSeconds);

// The identity kept in `dir`: "lan-key.pem" (made once, mode 0600; a key file that others can
// read is refused) and "lan-cert.pem", made again when its names differ from `names` or it ends
// within 30 days. nullopt and `error` when either cannot be read or written.
std::optional<Identity> loadIdentity(const std::string& dir, const std::vector<std::string>& names,
                                     std::int64_t nowSeconds, std::string& error);

}  // namespace zelvo::lan
