// The network listener: TLS 1.2 and 1.3 through OpenSSL (Boost.Asio's SSL stream), on a thread
// of its own. Each connection's handshake must complete before any byte reaches the HTTP server;
// then the decrypted stream is handed to it through a socket pair, marked as coming from the
// network. A client that speaks plain HTTP gets a short page pointing to the https address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/http.hpp"

namespace zelvo::lan {

struct Identity;

class TlsListener {
  public:
    struct Config {
        std::string bindAddress;  // empty: every address, IPv6 and IPv4
        std::uint16_t port = 0;
        int adoptedFd = -1;  // a listening socket handed over by systemd, used instead
        double timeScale = 1;
    };
    // Listens and starts accepting; nullptr and `error` when it cannot.
    static std::unique_ptr<TlsListener> open(const Config& config, const Identity& identity,
                                             http::Server& server,
                                             std::shared_ptr<const http::Admission> admission,
                                             std::string& error);
    // Stops accepting and ends every connection it carries.
    ~TlsListener();

    // New connections present this identity from now on.
    bool setIdentity(const Identity& identity, std::string& error);

    std::uint16_t port() const;

  private:
    struct Impl;
    explicit TlsListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::lan
