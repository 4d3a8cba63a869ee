// The HTTP server. What it needs of Boost.Beast lives in http.cpp alone; handlers only see
// the plain types of routing.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/routing.hpp"

namespace zelvo::http {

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
