// The board on other devices of the user's network: whether the network listener is on (for this
// run, or remembered for later starts), its identity, the pairing code and the paired devices.
// The routes of lan_api.hpp drive it; the network listener's gate asks it about every request.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/http.hpp"
#include "lan/certificate.hpp"
#include "lan/devices.hpp"
#include "lan/pairing.hpp"
#include "lan/tls_listener.hpp"

namespace zelvo::lan {

inline constexpr std::uint16_t defaultPort = 29471;

struct ServiceOptions {
    std::string configDir;    // where the key and certificate are kept; empty: unknown
    std::string stateDir;     // the device list and the remembered switch; empty: unknown
    std::string bindAddress;  // empty: every address
    std::uint16_t port = defaultPort;
    int adoptedFd = -1;  // the network socket handed over by systemd
    double timeScale = 1;
    std::function<std::int64_t()> now;  // wall clock, Unix nanoseconds
};

class Service {
  public:
    explicit Service(ServiceOptions options);
    ~Service();

    // The server whose board the network listener serves. Called before turning it on.
    void attach(http::Server& server);

    // The switch as remembered from an earlier run (false when never set or unreadable).
    bool remembered() const;

    // Turns the listener on or off now; `remember` also keeps the choice for later starts.
    // nullopt on success, else the error (and the listener is as it was).
    std::optional<std::string> setOn(bool on, bool remember);

    // GET /api/lan's body: on, port, addresses, fingerprint, devices.
    std::string statusJson();

    struct Offer {
        std::string url;
        std::string expiresAt;
        std::string qrSvg;
    };
    // A new pairing code (replacing the old one) with its address and QR code; nullopt and
    // `error` when the listener is off or the code cannot be made.
    std::optional<Offer> offer(std::string& error);

    struct Redeemed {
        Pairing::Verdict verdict;
        std::string token;  // the new device's, when accepted
        std::string error;  // accepted, but the device could not be kept
    };
    Redeemed redeem(std::string_view code, std::string_view name);

    // False when no device has that id; `error` when the list could not be written.
    bool revoke(std::string_view id, std::string& error);

    std::string fingerprint() const;
    bool on() const;
    // "https://ADDRESS:PORT/", for the console.
    std::string url() const;

  private:
    std::optional<std::string> turnOnLocked();
    std::optional<std::string> ensureDevicesLocked();
    // Remakes the certificate when the machine's names have changed since it was made.
    void refreshNamesLocked();
    std::optional<http::Reply> admit(const http::Request& request);

    const ServiceOptions options_;
    mutable std::mutex mutex_;
    http::Server* server_ = nullptr;
    std::unique_ptr<TlsListener> listener_;
    std::optional<Identity> identity_;
    std::vector<std::string> names_;  // what the Host header may name; read by the gate
    std::optional<Devices> devices_;
    Pairing pairing_;
    std::shared_ptr<const http::Admission> admission_;
};

}  // namespace zelvo::lan
