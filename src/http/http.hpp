// The HTTP server. What it needs of Boost.Beast lives in http.cpp alone; handlers only see
// the plain types of routing.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/routing.hpp"

namespace zelvo::http {

// How requests on a connection that did not come through the loopback listener are admitted: the
// names the Host header may give, and a gate that sees each request after the screen and before
// its route, and may answer it instead.
struct Admission {
    std::function<bool(std::string_view host)> hostAllowed;
    std::function<std::optional<Reply>(const Request&)> gate;
};

class Server {
  public:
    // Binds 127.0.0.1:port (port 0: the system chooses).
    static std::unique_ptr<Server> listen(std::int64_t port, Router router, std::string& error);
    // Serves on a socket already listening on 127.0.0.1 (handed over by systemd); owns it.
    static std::unique_ptr<Server> adopt(int listeningFd, Router router, std::string& error);
    ~Server();

    // Calls `readable` on a serving thread each time `fd` is readable, from the loop that reads
    // the requests: a request that arrives after the event it depends on finds it taken. Should
    // the loop no longer be able to wait on `fd`, it calls `lost` once instead. The descriptor
    // stays the caller's and must stay open while serving. Called before run().
    void onReadable(int fd, std::function<void()> readable, std::function<void()> lost);

    // Scales every connection limit (read, reply and idle times) by `factor`. Called before
    // run().
    void scaleTimeouts(double factor);

    // Serves HTTP on a connected stream socket (one end of a socket pair whose other end a TLS
    // session feeds), its requests marked as coming from the network and admitted by
    // `admission`. Takes the descriptor; may be called from any thread once run() has begun.
    void adoptConnection(int fd, std::shared_ptr<const Admission> admission);

    // "127.0.0.1:PORT" as bound.
    std::string address() const;

    // Serves on the calling thread and a small pool until serving fails; returns the error text.
    std::string run();

  private:
    struct Impl;
    explicit Server(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::http
