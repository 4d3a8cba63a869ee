// The names under which the machine is reached on the network: its current addresses and
// HOSTNAME.local, which the certificate carries and the Host header must give.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::lan {

// The machine's addresses that another device could use, the likeliest first: those of real
// interfaces before those of container and VM bridges, IPv4 before IPv6 within each; neither
// loopback nor link-local ones (the latter need a zone that no URL carries).
std::vector<std::string> machineAddresses();

// "HOSTNAME.local", the host name's first label in lower case; empty when it has none.
std::string localHostName();

// The listener's names: its own address when it is bound to one, else the machine's addresses;
// then HOSTNAME.local.
std::vector<std::string> listenerNames(std::string_view bindAddress,
                                       const std::vector<std::string>& addresses,
                                       const std::string& hostName);

// The address a listening socket is bound to, or empty when it is bound to every address (or
// cannot be asked).
std::string boundAddress(int fd);

// An address or name as it stands in a URL's authority: an IPv6 address in brackets.
std::string urlHost(std::string_view name);

// Whether a Host header value names one of `names` with `port` ("ADDRESS:PORT",
// "[IPV6]:PORT", "HOSTNAME.local:PORT"; the port may be left out only when it is 443).
bool hostNamesListener(std::string_view host, const std::vector<std::string>& names,
                       std::uint16_t port);

}  // namespace zelvo::lan
