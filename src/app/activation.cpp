#include "app/activation.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace zelvo {

namespace {

// The protocol's first descriptor (SD_LISTEN_FDS_START).
constexpr int firstListenFd = 3;

std::optional<long long> decimal(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

Activation parseActivation(const char* listenPid, const char* listenFds, pid_t self) {
    if (listenPid == nullptr) {
        return {};
    }
    const auto pid = decimal(listenPid);
    if (!pid || *pid == 0) {
        return {-1, "socket activation: bad LISTEN_PID " + std::string(listenPid)};
    }
    if (*pid != self) {
        return {};
    }
    if (listenFds == nullptr) {
        return {};
    }
    const auto count = decimal(listenFds);
    if (!count) {
        return {-1, "socket activation: bad LISTEN_FDS " + std::string(listenFds)};
    }
    if (*count == 0) {
        return {};
    }
    if (*count > 1) {
        return {-1, "socket activation: " + std::to_string(*count) +
                        " sockets handed over; zelvo listens on exactly one"};
    }
    return {firstListenFd, ""};
}

std::string checkListener(int fd) {
    const std::string prefix = "socket activation: descriptor " + std::to_string(fd) + ": ";
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return prefix + std::strerror(errno);
    }
    if (type != SOCK_STREAM) {
        return prefix + "not a stream socket";
    }
    int listening = 0;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
        return prefix + std::strerror(errno);
    }
    if (listening == 0) {
        return prefix + "not a listening socket";
    }
    sockaddr_storage address{};
    length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return prefix + std::strerror(errno);
    }
    if (address.ss_family != AF_INET) {
        return prefix + "not an IPv4 socket; the board listens on 127.0.0.1 only";
    }
    const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
    if (inet.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text);
        return prefix + "listens on " + text + "; the board listens on 127.0.0.1 only";
    }
    return {};
}

Activation takeActivation() {
    Activation activation =
        parseActivation(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"), ::getpid());
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
        ::unsetenv(name);
    }
    if (activation.fd < 0) {
        return activation;
    }
    if (std::string error = checkListener(activation.fd); !error.empty()) {
        return {-1, std::move(error)};
    }
    const int flags = ::fcntl(activation.fd, F_GETFD);
    if (flags < 0 || ::fcntl(activation.fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        return {-1, "socket activation: descriptor " + std::to_string(activation.fd) + ": " +
                        std::strerror(errno)};
    }
    return activation;
}

}  // namespace zelvo
