#include "storage/ownership.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "sys/descriptor.hpp"
#include "sys/error.hpp"
#include "sys/interrupted.hpp"

namespace zelvo {

namespace {

using Clock = std::chrono::steady_clock;

// Enough for the URL line of any data path the kernel accepts.
constexpr std::size_t maxLineBytes = 64 * 1024;
// More than the owner's status line takes.
constexpr std::size_t statusLineBytes = 256;
// A newcomer polls for the lock this often while an owner is ending.
constexpr auto retryPause = std::chrono::milliseconds(50);
// The least time given to one question to the owner, so that a late retry can still succeed.
constexpr auto minimumAskTime = std::chrono::milliseconds(250);
// How long the owner spends on a newcomer that does not read its line.
constexpr int announceSendSeconds = 1;

constexpr std::string_view urlPrefix = "zelvo: http://127.0.0.1:";

std::string systemText(std::string_view what, int err) {
    return std::string(what) + ": " + sys::systemWording(err);
}

struct LockAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
};

LockAddress lockAddress(const std::string& name) {
    LockAddress a;
    a.addr.sun_family = AF_UNIX;
    // A leading NUL byte puts the name in the abstract namespace: no file, freed by the kernel.
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

void setTimeouts(int fd, Clock::duration limit) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(us / 1'000'000);
    tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = sys::retryOnInterrupt(
            [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (n < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until `stop` is found, the peer closes, or `limit` bytes have come; false on an error, a
// timeout, or a limit reached without `stop`. Never reads past the limit, so that what follows
// `stop` (the owner's board after its status line) is left unread.
bool receive(int fd, std::string& out, std::string_view stop, std::size_t limit) {
    char buf[4096];
    for (;;) {
        if (!stop.empty() && out.find(stop) != std::string::npos) {
            return true;
        }
        if (out.size() >= limit) {
            return false;
        }
        const ssize_t n = sys::retryOnInterrupt(
            [&] { return ::recv(fd, buf, std::min(sizeof buf, limit - out.size()), 0); });
        if (n == 0) {
            return stop.empty();
        }
        if (n < 0) {
            return false;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

// The port in a URL line the way the owner prints it, or 0 for anything else.
int portOfLine(const std::string& line) {
    if (line.compare(0, urlPrefix.size(), urlPrefix) != 0 || line.empty() || line.back() != '\n' ||
        line.find('\n') != line.size() - 1) {
        return 0;
    }
    int port = 0;
    std::size_t i = urlPrefix.size();
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && port <= 65535; ++i) {
        port = port * 10 + (line[i] - '0');
    }
    if (i == urlPrefix.size() || port < 1 || port > 65535 || line.compare(i, 2, "/ ") != 0) {
        return 0;
    }
    return port;
}

// True when the board at 127.0.0.1:port answers GET /api/tasks with 200. The request also tells
// the owner that someone uses it, so its idle watchdog does not end it the next moment.
bool boardAnswers(int port, Clock::duration limit) {
    FileDescriptor fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    setTimeouts(fd.get(), limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return false;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    if (!sendAll(fd.get(),
                 "GET /api/tasks HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")) {
        return false;
    }
    // Only the status line is read; the connection closes before the board that follows it.
    std::string reply;
    if (!receive(fd.get(), reply, "\r\n", statusLineBytes)) {
        return false;
    }
    return reply.compare(0, 13, "HTTP/1.1 200 ") == 0;
}

struct Answer {
    std::optional<std::string> line;  // the owner answered
    std::string problem;              // why not, for the final message
    bool foreign = false;             // the lock is held by another user: do not wait
};

Answer askOwner(const LockAddress& lock, Clock::duration limit) {
    Answer answer;
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        answer.problem = systemText("socket", errno);
        return answer;
    }
    setTimeouts(fd.get(), limit);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&lock.addr), lock.length) != 0) {
        answer.problem = systemText("connect", errno);
        return answer;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
        answer.problem = systemText("peer", errno);
        return answer;
    }
    const std::string process = "process " + std::to_string(peer.pid);
    // Only a zelvo of the same user is trusted with where the browser goes.
    if (peer.uid != ::geteuid()) {
        answer.foreign = true;
        answer.problem = process + " of user " + std::to_string(peer.uid);
        return answer;
    }
    std::string line;
    if (!receive(fd.get(), line, {}, maxLineBytes)) {
        answer.problem = process + " sent no URL line";
        return answer;
    }
    const int port = portOfLine(line);
    if (port == 0) {
        answer.problem = process + " sent no URL line";
        return answer;
    }
    if (!boardAnswers(port, limit)) {
        answer.problem = process + " does not answer on port " + std::to_string(port);
        return answer;
    }
    answer.line = std::move(line);
    return answer;
}

// The abstract socket name for a resolved data path (without the leading NUL byte).
std::string ownershipLockName(const std::string& resolvedPath) {
    // FNV-1a, 128 bits: stable across builds and versions, which must all agree on the name.
    unsigned __int128 hash =
        (static_cast<unsigned __int128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
    const unsigned __int128 prime = (static_cast<unsigned __int128>(1) << 88) | 0x13b;
    for (const char c : resolvedPath) {
        hash ^= static_cast<unsigned char>(c);
        hash *= prime;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "zelvo-data-";
    for (int shift = 124; shift >= 0; shift -= 4) {
        name += hex[static_cast<unsigned>(hash >> shift) & 0xF];
    }
    return name;
}

}  // namespace

Ownership::Claim Ownership::claim(const std::string& resolvedPath, const std::string& shownPath) {
    const LockAddress lock = lockAddress(ownershipLockName(resolvedPath));
    const auto deadline = Clock::now() + std::chrono::milliseconds(ownerWaitMs);
    Claim claim;
    for (;;) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) {
            claim.error = systemText("socket", errno);
            return claim;
        }
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&lock.addr), lock.length) == 0) {
            if (::listen(fd.get(), SOMAXCONN) != 0) {
                claim.error = systemText("listen", errno);
                return claim;
            }
            claim.owner.reset(new Ownership(fd.release()));
            return claim;
        }
        if (errno != EADDRINUSE) {
            claim.error = systemText("bind", errno);
            return claim;
        }
        const Answer answer =
            askOwner(lock, std::max<Clock::duration>(deadline - Clock::now(), minimumAskTime));
        if (answer.line) {
            claim.ownerLine = *answer.line;
            claim.ownerUrl = "http://127.0.0.1:" + std::to_string(portOfLine(*answer.line)) + "/";
            return claim;
        }
        if (answer.foreign || Clock::now() >= deadline) {
            claim.error = "the data file " + shownPath + " is in use by another zelvo (" +
                          answer.problem + ")";
            return claim;
        }
        std::this_thread::sleep_for(retryPause);
    }
}

void Ownership::announce(std::string urlLine) {
    std::thread([fd = listener_, line = std::move(urlLine)] {
        for (;;) {
            const int peer = sys::retryOnInterrupt(
                [fd] { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); });
            if (peer < 0) {
                if (errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue;
                }
                return;
            }
            const FileDescriptor conn(peer);
            setTimeouts(conn.get(), std::chrono::seconds(announceSendSeconds));
            sendAll(conn.get(), line);
        }
    }).detach();
}

Ownership::~Ownership() {
    ::close(listener_);
}

}  // namespace zelvo
