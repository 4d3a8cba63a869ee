/*
 * Turns the environment variables of a systemd socket hand-over into at most two checked listening
 * descriptors, one for loopback and one for the network. Parsing is kept apart from system calls:
 * parseActivation works only on its arguments, while takeActivation reads and clears the
 * environment, then passes each descriptor through its check and sets close-on-exec. Errors travel
 * as text in the result, and an Activation with both descriptors at -1 and no error means an
 * ordinary start.
 */
#include "app/activation.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "sys/error.hpp"

namespace zelvo {

namespace {

// The protocol's first descriptor (SD_LISTEN_FDS_START).
constexpr int firstListenFd = 3;

// Accepts only text that is a number from end to end: "3x", "+3", an empty string and a value too
// large for long long all give nullopt. from_chars does take a minus sign, hence the test for
// negative values.
std::optional<long long> decimal(std::string_view text) {
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// The process id is settled before LISTEN_FDS is looked at, so a malformed count meant for another
// process is ignored and not reported as an error here.
Activation parseActivation(const char* listenPid, const char* listenFds, pid_t self,
                           const char* listenFdNames) {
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
    // The names, colon-separated, one per descriptor.
    std::vector<std::string_view> names;
    // Splits at colons and keeps empty names in the middle, so that positions still match
    // descriptors: "a::lan" gives "a", "" and "lan". A null or empty list gives no names.
    for (std::string_view rest = listenFdNames ? listenFdNames : ""; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        names.push_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // A descriptor without a name counts as not being the network socket; the size test must come
    // first, since the list may be shorter than the count.
    const auto named = [&](long long i) {
        return static_cast<std::size_t>(i) < names.size() && names[i] == "lan";
    };
    if (*count == 1) {
        return named(0) ? Activation{-1, "", firstListenFd} : Activation{firstListenFd, "", -1};
    }
    // Exactly one of the two must be named lan, in either order: "lan:web" makes descriptor 4 the
    // loopback socket and 3 the network one. Two or no lan names fall through to the error.
    if (*count == 2 && named(0) != named(1)) {
        return named(0) ? Activation{firstListenFd + 1, "", firstListenFd}
                        : Activation{firstListenFd, "", firstListenFd + 1};
    }
    return {-1,
            "socket activation: " + std::to_string(*count) +
                " sockets handed over; zelvo listens on one, and beside it one named lan",
            -1};
}

namespace {

std::string checkListening(int fd, const std::string& prefix) {
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
        return prefix + sys::systemWording(errno);
    }
    if (type != SOCK_STREAM) {
        return prefix + "not a stream socket";
    }
    int listening = 0;
    // getsockopt overwrites the length with the size it returned, so it is set again before the
    // second call.
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0) {
        return prefix + sys::systemWording(errno);
    }
    if (listening == 0) {
        return prefix + "not a listening socket";
    }
    return {};
}

// Reads the descriptor flags first, so that adding FD_CLOEXEC keeps the others that are set.
std::string keepFromChildren(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
        return "socket activation: descriptor " + std::to_string(fd) + ": " +
               sys::systemWording(errno);
    }
    return {};
}

// A listening stream socket's bound address, into `address`; the error text otherwise.
std::string listeningAddress(int fd, const std::string& prefix, sockaddr_storage& address) {
    if (std::string error = checkListening(fd, prefix); !error.empty()) {
        return error;
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return prefix + sys::systemWording(errno);
    }
    return {};
}

}  // namespace

std::string checkNetworkListener(int fd) {
    const std::string prefix = "socket activation: descriptor " + std::to_string(fd) + ": ";
    sockaddr_storage address{};
    if (std::string error = listeningAddress(fd, prefix, address); !error.empty()) {
        return error;
    }
    // A listening Unix domain socket gets through the earlier checks and is turned away here by
    // its family.
    if (address.ss_family != AF_INET && address.ss_family != AF_INET6) {
        return prefix + "not a TCP socket";
    }
    return {};
}

std::string checkListener(int fd) {
    const std::string prefix = "socket activation: descriptor " + std::to_string(fd) + ": ";
    sockaddr_storage address{};
    if (std::string error = listeningAddress(fd, prefix, address); !error.empty()) {
        return error;
    }
    if (address.ss_family != AF_INET) {
        return prefix + "not an IPv4 socket; the board listens on 127.0.0.1 only";
    }
    // Reading the storage as sockaddr_in relies on the family test just above.
    const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
    if (inet.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &inet.sin_addr, text, sizeof text);
        return prefix + "listens on " + text + "; the board listens on 127.0.0.1 only";
    }
    return {};
}

Activation takeActivation() {
    Activation activation = parseActivation(std::getenv("LISTEN_PID"), std::getenv("LISTEN_FDS"),
                                            ::getpid(), std::getenv("LISTEN_FDNAMES"));
    // Comes after parsing, because the pointers from getenv must not be used once their variables
    // are removed; the result holds its own copies of the text.
    for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) {
        ::unsetenv(name);
    }
    if (activation.fd >= 0) {
        if (std::string error = checkListener(activation.fd); !error.empty()) {
            return {-1, std::move(error), -1};
        }
        if (std::string error = keepFromChildren(activation.fd); !error.empty()) {
            return {-1, std::move(error), -1};
        }
    }
    // A problem with either socket discards the whole hand-over, even when the loopback socket has
    // already passed.
    if (activation.lanFd >= 0) {
        if (std::string error = checkNetworkListener(activation.lanFd); !error.empty()) {
            return {-1, std::move(error), -1};
        }
        if (std::string error = keepFromChildren(activation.lanFd); !error.empty()) {
            return {-1, std::move(error), -1};
        }
    }
    return activation;
}

}  // namespace zelvo
