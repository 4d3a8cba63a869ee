/*
 * Checks how a socket opened by the service manager is taken over at start: parseActivation turns
 * the protocol's strings into descriptors or an error text, and checkListener judges a live
 * descriptor. The process id and the strings come in as arguments, so the tests leave the
 * environment alone. An empty error text means no complaint, though not always a socket: with both
 * descriptors at -1 it is an ordinary start.
 */
#include "app/activation.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace zelvo {
namespace {

TEST(Activation, ReadsTheProtocolVariablesForThisProcessOnly) {
    struct Case {
        const char* pid;
        const char* fds;
        int fd;
        const char* error;  // a part of the error text, or nullptr for none
    };
    // Handed-over descriptors start at 3, after stdin, stdout and stderr, so a count of "1" gives
    // fd 3.
    const Case cases[] = {
        {nullptr, nullptr, -1, nullptr},  // an ordinary start
        {nullptr, "1", -1, nullptr},      // LISTEN_FDS alone names nobody
        {"4242", "1", 3, nullptr},
        {"4241", "1", -1, nullptr},  // meant for another process (a parent that did not exec)
        {"4242", nullptr, -1, nullptr},
        {"4242", "0", -1, nullptr},
        {"4242", "2", -1, "2 sockets handed over"},
        {"4242", "x", -1, "bad LISTEN_FDS x"},
        {"4242", "-1", -1, "bad LISTEN_FDS -1"},
        {"4242", "", -1, "bad LISTEN_FDS"},
        {"42x", "1", -1, "bad LISTEN_PID 42x"},
        {"0", "1", -1, "bad LISTEN_PID 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pid ? c.pid : "(unset)") + " / " + (c.fds ? c.fds : "(unset)"));
        // No names are passed here, which is why a count of 2 ends in an error: nothing tells the
        // sockets apart.
        const Activation a = parseActivation(c.pid, c.fds, 4242);
        EXPECT_EQ(a.fd, c.fd);
        if (c.error) {
            EXPECT_NE(a.error.find(c.error), std::string::npos) << a.error;
        } else {
            EXPECT_EQ(a.error, "");
        }
    }
}

// With the network socket unit beside the board's, the names tell the two apart, in either order.
TEST(Activation, TellsTheNetworkSocketByItsName) {
    struct Case {
        const char* fds;
        const char* names;
        int fd;
        int lanFd;
        bool error;
    };
    // The colon-separated names go by position, the first belonging to descriptor 3. With
    // "lan:zelvo.socket", lan is 3 and the board's socket is 4. Two sockets need exactly one named
    // lan, so "lan:lan" and "a:b" both fail.
    const Case cases[] = {
        {"1", "zelvo.socket", 3, -1, false},
        {"1", "lan", -1, 3, false},
        {"2", "zelvo.socket:lan", 3, 4, false},
        {"2", "lan:zelvo.socket", 4, 3, false},
        {"2", nullptr, -1, -1, true},
        {"2", "lan:lan", -1, -1, true},
        {"2", "a:b", -1, -1, true},
        {"3", "a:lan:b", -1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fds) + " / " + (c.names ? c.names : "(unset)"));
        const Activation a = parseActivation("7", c.fds, 7, c.names);
        EXPECT_EQ(a.fd, c.fd);
        EXPECT_EQ(a.lanFd, c.lanFd);
        EXPECT_EQ(!a.error.empty(), c.error) << a.error;
    }
}

// A socket of `type` bound to `address` (port 0), listening when asked.
int makeSocket(int type, in_addr_t address, bool listening) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    // The INADDR_ constants are in host byte order, while the field wants network order.
    sin.sin_addr.s_addr = htonl(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
        (listening && ::listen(fd, 1) != 0)) {
        // Non-fatal, because the ASSERT_ macros cannot be used in a function that returns a value.
        // The caller still gets fd, which may be -1.
        ADD_FAILURE() << "socket set-up failed";
    }
    return fd;
}

TEST(Activation, TakesOnlyAListeningStreamSocketOnLoopback) {
    struct Case {
        const char* name;
        int fd;
        const char* error;
    };
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Building the table opens the sockets, and the loop below closes each one after its check.
    const Case cases[] = {
        {"listening on 127.0.0.1", makeSocket(SOCK_STREAM, INADDR_LOOPBACK, true), nullptr},
        {"listening on every address", makeSocket(SOCK_STREAM, INADDR_ANY, true),
         "listens on 0.0.0.0; the board listens on 127.0.0.1 only"},
        {"bound, not listening", makeSocket(SOCK_STREAM, INADDR_LOOPBACK, false),
         "not a listening socket"},
        {"datagram", makeSocket(SOCK_DGRAM, INADDR_LOOPBACK, false), "not a stream socket"},
        {"a pipe", pipeFds[0], "non-socket"},
        {"closed", 1000, "Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = checkListener(c.fd);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_EQ(error, "");
        }
        // 1000 stands for a descriptor that is not open, so there is nothing to close. The pipe's
        // read end is closed here, its write end after the loop.
        if (c.fd != 1000) {
            ::close(c.fd);
        }
    }
    ::close(pipeFds[1]);
}

}  // namespace
}  // namespace zelvo
