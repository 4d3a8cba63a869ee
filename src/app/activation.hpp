// Socket activation: the listening socket that systemd (or systemd-socket-activate) hands over
// through the LISTEN_PID / LISTEN_FDS protocol, served instead of a port of the server's own.
#pragma once

#include <sys/types.h>

#include <string>

namespace zelvo {

// A hand-over as the environment describes it: `fd` is the listening descriptor, or -1 when the
// process was started the ordinary way; `error` is set when the hand-over cannot be used.
struct Activation {
    int fd = -1;
    std::string error;
    // The network socket (its unit's FileDescriptorName=lan), or -1.
    int lanFd = -1;
};

// The protocol's reading of LISTEN_PID, LISTEN_FDS and LISTEN_FDNAMES (nullptr when unset) for
// the process `self`. The variables are someone else's when LISTEN_PID names another process.
// zelvo takes one loopback socket, and beside it (or alone) one network socket named "lan".
Activation parseActivation(const char* listenPid, const char* listenFds, pid_t self,
                           const char* listenFdNames = nullptr);

// Empty when `fd` is a listening TCP socket; otherwise what is wrong with it.
std::string checkNetworkListener(int fd);

// Empty when `fd` is a listening TCP socket on 127.0.0.1; otherwise what is wrong with it. The
// board never listens beyond the loopback address, whatever a unit file says.
std::string checkListener(int fd);

// The hand-over of this process, checked, with the descriptor kept from children. The protocol's
// variables are removed from the environment either way, so that no child takes them for its own.
Activation takeActivation();

}  // namespace zelvo
