// What the socket clients of the benchmarks share: one blocking keep-alive connection to the
// server on loopback, whole sends, and replies read into one buffer that keeps its storage.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace bench {

// The default for err is evaluated at the call, so errno is taken before the printing here can
// change it. An err of 0 leaves out the system's error text.
[[noreturn]] inline void fail(const char* what, int err = errno) {
    std::fprintf(stderr, "bench client: %s%s%s\n", what, err ? ": " : "",
                 err ? std::strerror(err) : "");
    std::exit(1);
}

inline int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail("socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        fail("connect");
    }
    // Without this, the short last segment of a request could wait for the acknowledgement of
    // earlier ones, and that wait would count as latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, so the loop drops what went out and sends the
        // rest. MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            fail("send");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Both views point into the buffer given to readReply, so they hold only until that buffer is next
// read into or resized. Copy whatever must last longer.
struct Reply {
    int status = 0;
    std::string_view head;  // the status line and fields, without the blank line
    std::string_view body;
};

// The value of the field `name` (lower case, with its colon) in a reply head, or "".
inline std::string_view fieldOf(std::string_view head, std::string_view name) {
    std::size_t at = 0;
    // Matching starts after a line break, so the status line is never taken for a field.
    while ((at = head.find("\r\n", at)) != std::string_view::npos) {
        at += 2;
        if (head.size() - at < name.size()) {
            break;
        }
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(head[at + i])) == name[i];
        }
        if (same) {
            std::size_t from = at + name.size();
            while (from < head.size() && head[from] == ' ') {
                ++from;
            }
            // The last field has no line break after it; find then gives npos, which min cuts to
            // the end of the head.
            return head.substr(from, std::min(head.find("\r\n", from), head.size()) - from);
        }
    }
    return {};
}

// Reads one reply into `buffer`: a 304 ends with its head, any other needs a Content-Length.
inline Reply readReply(int fd, std::string& buffer) {
    // Counts the bytes received for this reply, while buffer.size() is only storage. Starting at 0
    // overwrites the previous reply, so one request at a time may be outstanding.
    std::size_t have = 0;
    std::size_t total = std::string::npos;
    std::size_t headEnd = 0;
    for (;;) {
        if (buffer.size() < have + 65536) {
            buffer.resize(std::max(buffer.size() * 2, have + 65536));
        }
        const ssize_t n = ::recv(fd, buffer.data() + have, buffer.size() - have, 0);
        if (n <= 0) {
            fail("recv", n == 0 ? 0 : errno);
        }
        have += static_cast<std::size_t>(n);
        // npos means the head is still incomplete. Once it is whole, total is fixed: a head of 100
        // bytes gives headEnd 104, and with a Content-Length of 20 total is 124.
        if (total == std::string::npos) {
            const std::string_view got(buffer.data(), have);
            const std::size_t end = got.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                continue;
            }
            headEnd = end + 4;
            const std::string_view head = got.substr(0, end);
            // The status code follows the nine characters of "HTTP/1.1 ".
            const int status = std::atoi(buffer.c_str() + 9);
            const std::string_view length = fieldOf(head, "content-length:");
            if (status == 304) {
                total = headEnd;
            } else if (length.empty()) {
                fail("a reply without Content-Length", 0);
            } else {
                total = headEnd + std::strtoull(std::string(length).c_str(), nullptr, 10);
            }
            // Resizing may move the storage, so got and head must not be used after this; the
            // returned views are built afresh below.
            if (total > buffer.size()) {
                buffer.resize(total);
            }
        }
        if (have >= total) {
            return {std::atoi(buffer.c_str() + 9), std::string_view(buffer.data(), headEnd - 4),
                    std::string_view(buffer.data() + headEnd, total - headEnd)};
        }
    }
}

}  // namespace bench
