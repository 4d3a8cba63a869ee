/*
 * Turns a directory and a list of names into the listener's TLS identity, reusing what is on disk
 * where it still fits. loadIdentity drives the rest: it settles the key first, since the
 * certificate is both built from it and checked against it, then keeps or remakes the certificate
 * and takes the fingerprint. Keys and certificates pass between the functions as PEM text and are
 * parsed afresh by OpenSSL, so no OpenSSL object outlives a call. Failures return nullopt, with
 * text drawn from OpenSSL's per-thread error queue.
 */
#include "lan/certificate.hpp"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>

#include "lan/kept_files.hpp"

namespace zelvo::lan {

namespace {

// Makes an OpenSSL free function part of a deleter's type, so that the handles below carry no
// extra state and are released on early returns too.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;

constexpr std::int64_t validDays = 397;
// Set against validDays, a certificate serves about 397 - 30 = 367 days before loadIdentity makes
// another.
constexpr std::int64_t renewWithinSeconds = 30 * 86400;
// A key file above this size makes loadIdentity fail, while a certificate above it is simply made
// again.
constexpr std::size_t pemLimit = 64 * 1024;

// Reports the oldest queued OpenSSL error, then empties the queue so that a later failure cannot
// pick up a leftover one. With nothing queued the text reads like "make key: failed".
std::string sslError(std::string_view what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return std::string(what) + ": " + (code != 0 ? text.data() : "failed");
}

std::string pemOf(BIO* bio) {
    char* data = nullptr;
    // OpenSSL hands back a pointer into the BIO's own buffer, so the text is copied out while the
    // BIO is still alive.
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// The BIO reads straight from `pem` without copying it, so the string must outlive the returned
// handle.
Bio readBio(const std::string& pem) {
    return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

Key readKey(const std::string& pem) {
    const Bio bio = readBio(pem);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Null when the text holds no certificate, with the reason left in the error queue. The PEM reader
// passes over blocks of other kinds, so a private key gives null here too, which fingerprintOf
// relies on.
Cert readCert(const std::string& pem) {
    const Bio bio = readBio(pem);
    return Cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// "IP:…" for an address, "DNS:…" for anything else: the configuration form of the names.
std::string sanText(const std::vector<std::string>& names) {
    // For "::1" and "localhost" this builds "IP:::1,DNS:localhost". No names give an empty string,
    // which makeCertificate takes as a sign to leave the extension out.
    std::string text;
    for (const std::string& name : names) {
        // Sixteen bytes hold either address family; the parsed bytes are ignored, as the question
        // is just whether the name parses.
        unsigned char probe[16];
        const bool ip = inet_pton(AF_INET, name.c_str(), probe) == 1 ||
                        inet_pton(AF_INET6, name.c_str(), probe) == 1;
        if (!text.empty()) {
            text += ',';
        }
        text += (ip ? "IP:" : "DNS:") + name;
    }
    return text;
}

// Hashes the encoded public key rather than the whole certificate, so a private key and any
// certificate made for it give the same value, and a renewed certificate keeps its fingerprint.
std::optional<std::string> spkiHash(EVP_PKEY* key, std::string& error) {
    // A null pointer asks i2d_PUBKEY to allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    if (n <= 0) {
        error = sslError("encode public key");
        return std::nullopt;
    }
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    const int ok =
        EVP_Digest(der, static_cast<std::size_t>(n), digest.data(), &size, EVP_sha256(), nullptr);
    // Freed before the result is checked, so that the failure path does not leak it.
    OPENSSL_free(der);
    if (ok != 1) {
        error = sslError("hash public key");
        return std::nullopt;
    }
    return groupedHex(std::span(digest.data(), size));
}

}  // namespace

std::string groupedHex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A space goes before bytes 2, 4, 6 and so on: 3F 2A 9C becomes "3F2A 9C". A 32-byte
        // digest gives 64 digits and 15 spaces, 79 characters.
        if (i > 0 && i % 2 == 0) {
            out += ' ';
        }
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The PEM is written without a cipher or passphrase, so its secrecy rests on how the caller stores
// it; loadIdentity uses mode 0600.
std::optional<std::string> makeKey(std::string& error) {
    const Key key(EVP_EC_gen("P-256"));
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!key || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        error = sslError("make key");
        return std::nullopt;
    }
    return pemOf(bio.get());
}

// Fills in the fields, then the extensions, and signs last, because the signature covers all of
// them and a later change would invalidate it.
std::optional<std::string> makeCertificate(const std::string& keyPem,
                                           const std::vector<std::string>& names,
                                           std::int64_t nowSeconds, std::string& error) {
    const Key key = readKey(keyPem);
    const Cert cert(X509_new());
    if (!key || !cert) {
        error = sslError("read key");
        return std::nullopt;
    }
    // Certificates made again share the same issuer name, so a random serial number is what tells
    // them apart.
    std::array<unsigned char, 16> serial{};
    if (RAND_bytes(serial.data(), serial.size()) != 1) {
        error = sslError("serial number");
        return std::nullopt;
    }
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = BN_bin2bn(serial.data(), serial.size(), nullptr);
    // The number is written into the certificate's own serial field, so `bn` still belongs to this
    // function and is freed whether or not that worked. BN_free accepts null.
    const bool serialSet =
        bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // This points into the certificate: adding an entry edits the certificate itself, and the
    // pointer must not be freed.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    const auto* cn = reinterpret_cast<const unsigned char*>("zelvo");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate, as it signs itself.
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    const std::string sans = sanText(names);
    time_t now = static_cast<time_t>(nowSeconds);
    // The chain stops at the first failure, and its order matters: the issuer is copied from the
    // subject, so the common name must be added first. Version 2 is the encoding of X.509 v3,
    // which extensions require. Starting an hour early tolerates clients whose clocks run behind.
    const bool built =
        serialSet && X509_set_version(cert.get(), 2) == 1 &&
        X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, -3600, &now) != nullptr &&
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), validDays, 0, &now) != nullptr &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, cn, -1, -1, 0) == 1 &&
        X509_set_issuer_name(cert.get(), subject) == 1 &&
        X509_set_pubkey(cert.get(), key.get()) == 1;
    if (!built) {
        error = sslError("make certificate");
        return std::nullopt;
    }
    for (const auto& [nid, value] :
         {std::pair{NID_subject_alt_name, sans},
          std::pair{NID_basic_constraints, std::string("critical,CA:FALSE")},
          std::pair{NID_ext_key_usage, std::string("serverAuth")},
          std::pair{NID_key_usage, std::string("critical,digitalSignature")}}) {
        // Reached with an empty value when there are no names. certificateNames then also returns
        // an empty list, so such a certificate still matches in loadIdentity.
        if (value.empty()) {
            continue;
        }
        const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
        // X509_add_ext stores a copy, so `ext` is still freed at the end of each round; -1 appends
        // it.
        if (!ext || X509_add_ext(cert.get(), ext.get(), -1) != 1) {
            error = sslError("certificate extension");
            return std::nullopt;
        }
    }
    const Bio bio(BIO_new(BIO_s_mem()));
    // X509_sign returns the signature's length, so zero is the failure.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0 || !bio ||
        PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
        error = sslError("sign certificate");
        return std::nullopt;
    }
    return pemOf(bio.get());
}

std::optional<std::string> fingerprintOf(const std::string& pem, std::string& error) {
    if (const Cert cert = readCert(pem)) {
        // Borrowed from `cert`, which stays alive until the hash is done.
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        if (key != nullptr) {
            return spkiHash(key, error);
        }
    }
    // Drops the errors of the certificate attempt; sslError reports the oldest one, which would
    // otherwise hide why the key could not be read.
    ERR_clear_error();
    if (const Key key = readKey(pem)) {
        return spkiHash(key.get(), error);
    }
    error = sslError("read certificate or key");
    return std::nullopt;
}

std::vector<std::string> certificateNames(const std::string& certPem) {
    std::vector<std::string> out;
    const Cert cert = readCert(certPem);
    if (!cert) {
        ERR_clear_error();
        return out;
    }
    const Names names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    if (!names) {
        return out;
    }
    // Names that are neither DNS names nor IP addresses are passed over.
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                             static_cast<std::size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const int length = ASN1_STRING_length(ip);
            std::array<char, INET6_ADDRSTRLEN> text{};
            // The address is stored as raw bytes, so its length tells the family. inet_ntop writes
            // the short form, "::1" for "0:0:0:0:0:0:0:1", and loadIdentity compares that text, so
            // addresses need to be given in this form to match.
            const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
            if (family != AF_UNSPEC &&
                inet_ntop(family, ASN1_STRING_get0_data(ip), text.data(), text.size()) != nullptr) {
                out.emplace_back(text.data());
            }
        }
    }
    return out;
}

std::optional<std::int64_t> secondsLeft(const std::string& certPem, std::int64_t nowSeconds) {
    const Cert cert = readCert(certPem);
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    const std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME_free>> now(
        ASN1_TIME_set(nullptr, static_cast<time_t>(nowSeconds)));
    int days = 0;
    int seconds = 0;
    if (!now || ASN1_TIME_diff(&days, &seconds, now.get(), X509_get0_notAfter(cert.get())) != 1) {
        return std::nullopt;
    }
    // Both parts carry the same sign: 2 days and 3600 seconds left give 176400, and an end passed
    // by a day and an hour gives -90000.
    return std::int64_t{days} * 86400 + seconds;
}

std::optional<Identity> loadIdentity(const std::string& dir, const std::vector<std::string>& names,
                                     std::int64_t nowSeconds, std::string& error) {
    if (auto failed = makeDirectories(dir, 0700)) {
        error = *failed;
        return std::nullopt;
    }
    const std::string keyPath = dir + "/lan-key.pem";
    const std::string certPath = dir + "/lan-cert.pem";
    Identity id;
    std::optional<std::string> key = readSmallFile(keyPath, pemLimit, error);
    // A missing file and a failed read both return nullopt, so the text in `error` tells them
    // apart. It must therefore be empty when loadIdentity is called.
    if (!error.empty()) {
        return std::nullopt;
    }
    if (key) {
        struct stat st {};
        // The mask covers the group and other bits: 0600 leaves 0 and passes, 0640 leaves 040 and
        // is refused.
        if (::stat(keyPath.c_str(), &st) != 0 || (st.st_mode & 077) != 0) {
            error = "the key " + keyPath + " can be read by others: make it private (chmod 600)";
            return std::nullopt;
        }
        // A key that does not parse is an error rather than a reason to make a new one, which
        // would change the fingerprint.
        if (!readKey(*key)) {
            error = sslError("read " + keyPath);
            return std::nullopt;
        }
    } else {
        key = makeKey(error);
        if (!key) {
            return std::nullopt;
        }
        if (auto failed = replaceSmallFile(keyPath, *key, 0600)) {
            error = *failed;
            return std::nullopt;
        }
    }
    id.keyPem = std::move(*key);
    std::optional<std::string> cert = readSmallFile(certPath, pemLimit, error);
    error.clear();  // an unreadable certificate is made again
    // Sorted copies make the comparison independent of order, while id.names keeps the order
    // given.
    std::vector<std::string> wanted = names;
    std::sort(wanted.begin(), wanted.end());
    // Text that is no certificate fails on `left`, so the fingerprints are compared just for one
    // that parsed. That last test catches a certificate left over from another key. Exactly 30
    // days left, 2592000 seconds, already counts as too little.
    const auto fits = [&](const std::string& pem) {
        std::vector<std::string> has = certificateNames(pem);
        std::sort(has.begin(), has.end());
        const auto left = secondsLeft(pem, nowSeconds);
        std::string ignored;
        return has == wanted && left && *left > renewWithinSeconds &&
               fingerprintOf(pem, ignored) == fingerprintOf(id.keyPem, ignored);
    };
    if (!cert || !fits(*cert)) {
        cert = makeCertificate(id.keyPem, names, nowSeconds, error);
        if (!cert) {
            return std::nullopt;
        }
        // Readable by others, unlike the key, because a certificate holds nothing secret and a TLS
        // server presents it to its clients.
        if (auto failed = replaceSmallFile(certPath, *cert, 0644)) {
            error = *failed;
            return std::nullopt;
        }
    }
    id.certPem = std::move(*cert);
    id.names = names;
    auto print = fingerprintOf(id.certPem, error);
    if (!print) {
        return std::nullopt;
    }
    id.fingerprint = std::move(*print);
    return id;
}

}  // namespace zelvo::lan
