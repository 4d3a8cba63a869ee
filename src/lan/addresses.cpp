/*
 * Turns the kernel's view of interfaces and sockets into text names for a listener, and checks a
 * host-and-port text against such names. boundAddress gives an empty string for a wildcard socket,
 * and listenerNames takes an empty bind address as the signal to use the whole address list
 * instead. hostNamesListener then compares a host with such a list as text. The functions share no
 * state, and failed system calls yield empty results rather than errors.
 */
#include "lan/addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <optional>

namespace zelvo::lan {

namespace {

// The sizes must be compared first, because this form of std::equal reads as many characters from
// `b` as `a` has. The casts keep bytes above 0x7f from reaching tolower as negative values, which
// is undefined.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

namespace {

// Bridges of containers and virtual machines, and tunnels: a phone on the network cannot reach
// the board through them, so their addresses come last.
bool virtualInterface(std::string_view name) {
    // Only the start of the name counts: "docker0" matches, while "br0" does not, since that
    // prefix includes the hyphen.
    for (const std::string_view prefix :
         {"docker", "veth", "br-", "virbr", "lxc", "tun", "tap", "wg"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> machineAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return {};
    }
    // Frees the list on every way out. The loop's pointers lead into it, so addresses are copied
    // out as strings.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    // In the system's order of interfaces, IPv4 before IPv6, real interfaces before virtual ones.
    std::array<std::vector<std::string>, 4> ranked;
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // An interface may have no address at all, so the null test has to come before anything
        // reads sa_family.
        if (it->ifa_addr == nullptr || (it->ifa_flags & IFF_UP) == 0 ||
            (it->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        // Index of the IPv4 group; IPv6 adds one. A real interface thus fills groups 0 and 1, a
        // virtual one 2 and 3, and walking `ranked` in order gives the final ranking.
        const std::size_t rank =
            virtualInterface(it->ifa_name != nullptr ? it->ifa_name : "") ? 2 : 0;
        std::array<char, INET6_ADDRSTRLEN> text{};
        if (it->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            // Catches loopback addresses set on an interface without the loopback flag. After
            // ntohl the first octet is in the top eight bits, hence the shift by 24.
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127 ||
                inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) {
                continue;
            }
            ranked[rank].emplace_back(text.data());
        } else if (it->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(it->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) ||
                inet_ntop(AF_INET6, &in6->sin6_addr, text.data(), text.size()) == nullptr) {
                continue;
            }
            ranked[rank + 1].emplace_back(text.data());
        }
    }
    // An address found on several interfaces keeps its first, best-ranked place.
    std::vector<std::string> out;
    for (const auto& group : ranked) {
        for (const std::string& address : group) {
            if (std::find(out.begin(), out.end(), address) == out.end()) {
                out.push_back(address);
            }
        }
    }
    return out;
}

std::string localHostName() {
    std::array<char, 256> buf{};
    // The last byte is held back and stays zero, because gethostname need not terminate a name it
    // truncates.
    if (::gethostname(buf.data(), buf.size() - 1) != 0) {
        return {};
    }
    std::string name(buf.data());
    // Without a dot, find returns npos and the whole name is kept. "Box.lan" becomes "box.local";
    // a name starting with a dot leaves nothing and gives an empty result.
    name = name.substr(0, name.find('.'));
    if (name.empty()) {
        return {};
    }
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name + ".local";
}

std::vector<std::string> listenerNames(std::string_view bindAddress,
                                       const std::vector<std::string>& addresses,
                                       const std::string& hostName) {
    std::vector<std::string> names;
    if (!bindAddress.empty()) {
        names.emplace_back(bindAddress);
    } else {
        names = addresses;
    }
    if (!hostName.empty()) {
        names.push_back(hostName);
    }
    return names;
}

std::string boundAddress(int fd) {
    // sockaddr_storage is large enough for either family, which is known only after the call.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return {};
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (addr.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
        if (in.sin_addr.s_addr == htonl(INADDR_ANY) ||
            inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size()) == nullptr) {
            return {};
        }
        return text.data();
    }
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        if (IN6_IS_ADDR_UNSPECIFIED(&in6.sin6_addr)) {
            return {};
        }
        // An IPv6 socket can hold an IPv4 address in mapped form. Its last four bytes, 12 to 15,
        // are that address, so it is returned in plain dotted form.
        if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
            return inet_ntop(AF_INET, &in6.sin6_addr.s6_addr[12], text.data(), text.size())
                       ? std::string(text.data())
                       : std::string();
        }
        return inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size())
                   ? std::string(text.data())
                   : std::string();
    }
    return {};
}

std::string urlHost(std::string_view name) {
    // A colon is taken as the sign of an IPv6 address, so `name` must come without a port:
    // "box.local:8443" would be bracketed whole.
    if (name.find(':') == std::string_view::npos) {
        return std::string(name);
    }
    std::string bracketed(1, '[');
    bracketed.append(name);
    bracketed.push_back(']');
    return bracketed;
}

bool hostNamesListener(std::string_view host, const std::vector<std::string>& names,
                       std::uint16_t port) {
    std::string_view name = host;
    std::optional<std::string_view> portText;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        // For "[::1]:8443", `close` is 4, so the name is the three characters "::1" and `rest` is
        // ":8443".
        name = host.substr(1, close - 1);
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
        if (name.find(':') == std::string_view::npos) {
            return false;  // brackets hold IPv6 addresses only
        }
    } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        // Splitting at the last colon leaves another colon in the name if an IPv6 address came
        // without brackets, where address and port cannot be told apart.
        name = host.substr(0, colon);
        portText = host.substr(colon + 1);
        if (name.find(':') != std::string_view::npos) {
            return false;  // an IPv6 address without brackets
        }
    }
    if (portText) {
        // The whole text must be digits, so "443x" fails, and so does "box.local:", whose port is
        // present but empty. Parsing into unsigned rather than 16 bits keeps 65979 from wrapping
        // round to 443.
        unsigned value = 0;
        const auto [end, ec] =
            std::from_chars(portText->data(), portText->data() + portText->size(), value);
        if (portText->empty() || ec != std::errc() || end != portText->data() + portText->size() ||
            value != port) {
            return false;
        }
    } else if (port != 443) {
        return false;
    }
    // Letter case is ignored but nothing is normalised: an IPv6 address matches only in the
    // spelling that `names` holds.
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return sameText(n, name); });
}

}  // namespace zelvo::lan
