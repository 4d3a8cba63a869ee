/*
 * Switches the network listener on and off and holds what it serves with: the certificate
 * identity, the accepted host names, the device list and the pairing code. One mutex guards the
 * changing state, except pairing_, which locks itself; methods ending in Locked expect it to be
 * held and, as it is not recursive, must not call the public methods that take it. A phone goes
 * through offer, which issues a code, then redeem, which trades it for a device token, then admit,
 * which looks the token up on later requests. Turning the listener on needs attach to have been
 * called first.
 */
#include "lan/service.hpp"

#include "json/json.hpp"
#include "lan/addresses.hpp"
#include "lan/json_object.hpp"
#include "lan/kept_files.hpp"
#include "lan/policy.hpp"
#include "lan/qr_svg.hpp"

namespace zelvo::lan {

namespace {

constexpr std::string_view switchFile = "/lan.json";
constexpr std::string_view devicesFile = "/devices.json";

// With a bind address set, the machine's other addresses are not looked up, since the listener
// does not answer on them; the local host name is passed on in both cases.
std::vector<std::string> currentNames(const std::string& bindAddress) {
    return listenerNames(bindAddress,
                         bindAddress.empty() ? machineAddresses() : std::vector<std::string>{},
                         localHostName());
}

}  // namespace

namespace {

// A socket handed over by systemd names its own address.
ServiceOptions withBoundAddress(ServiceOptions options) {
    // This has to happen before options_ is initialised, because options_ is const from then on.
    if (options.adoptedFd >= 0) {
        options.bindAddress = boundAddress(options.adoptedFd);
    }
    return options;
}

}  // namespace

// The callbacks capture this, so they may run only while the Service exists. The same admission_
// goes to each listener that is opened, and it reads names_ and the port at the time of the call,
// so changed names take effect without a new listener.
Service::Service(ServiceOptions options) : options_(withBoundAddress(std::move(options))) {
    auto admission = std::make_shared<http::Admission>();
    admission->hostAllowed = [this](std::string_view host) {
        const std::lock_guard lock(mutex_);
        const std::uint16_t port = listener_ ? listener_->port() : options_.port;
        return hostNamesListener(host, names_, port);
    };
    admission->gate = [this](const http::Request& request) { return admit(request); };
    admission_ = std::move(admission);
}

Service::~Service() = default;

void Service::attach(http::Server& server) {
    const std::lock_guard lock(mutex_);
    server_ = &server;
}

bool Service::remembered() const {
    if (options_.stateDir.empty()) {
        return false;
    }
    // A missing file, text that does not parse and a value other than true all count as off, and
    // the error text is dropped. No lock is needed, as only the const options_ are read.
    std::string error;
    const auto text = readSmallFile(options_.stateDir + std::string(switchFile), 4096, error);
    if (!text) {
        return false;
    }
    const auto doc = JsonObject::parse(*text);
    return doc && doc->boolean("on") == true;
}

// Opens the list at first need and keeps it for the rest of the run, even while the listener is
// off. As in the other methods that return an optional string, nullopt means success.
std::optional<std::string> Service::ensureDevicesLocked() {
    if (devices_) {
        return std::nullopt;
    }
    if (options_.stateDir.empty()) {
        return std::string(
            "no state directory for the list of devices (set XDG_STATE_HOME or HOME)");
    }
    std::string error;
    auto opened = Devices::open(options_.stateDir + std::string(devicesFile), error);
    if (!opened) {
        return error;
    }
    devices_.emplace(std::move(*opened));
    return std::nullopt;
}

std::optional<std::string> Service::turnOnLocked() {
    if (listener_) {
        return std::nullopt;
    }
    if (server_ == nullptr) {
        return std::string("the network listener has no board to serve");
    }
    if (options_.configDir.empty()) {
        return std::string("no configuration directory for the key (set XDG_CONFIG_HOME or HOME)");
    }
    if (auto failed = ensureDevicesLocked()) {
        return failed;
    }
    // From here the work is done on locals, and the members are assigned only once the listener is
    // open, so a failure leaves identity_, names_ and listener_ as they were.
    const std::vector<std::string> names = currentNames(options_.bindAddress);
    std::string error;
    // The clock counts nanoseconds and the division gives whole seconds: 1,700,000,000,900,000,000
    // becomes 1,700,000,000.
    auto identity = loadIdentity(options_.configDir, names, options_.now() / 1'000'000'000, error);
    if (!identity) {
        return error;
    }
    TlsListener::Config config{options_.bindAddress, options_.port, options_.adoptedFd,
                               options_.timeScale};
    auto listener = TlsListener::open(config, *identity, *server_, admission_, error);
    if (!listener) {
        return error;
    }
    identity_ = std::move(identity);
    names_ = names;
    listener_ = std::move(listener);
    return std::nullopt;
}

std::optional<std::string> Service::setOn(bool on, bool remember) {
    const std::lock_guard lock(mutex_);
    if (on) {
        if (auto failed = turnOnLocked()) {
            return failed;
        }
    } else {
        // The listener's destructor stops and joins its thread, so no new connection is accepted
        // once this returns.
        listener_.reset();
    }
    // The choice is written after the switch has worked, so a failed attempt to turn on is not
    // remembered as on.
    if (remember) {
        if (options_.stateDir.empty()) {
            return std::string("no state directory to remember the choice in");
        }
        if (auto failed = makeDirectories(options_.stateDir, 0700)) {
            return failed;
        }
        return replaceSmallFile(options_.stateDir + std::string(switchFile),
                                on ? "{\"on\":true}\n" : "{\"on\":false}\n", 0600);
    }
    return std::nullopt;
}

void Service::refreshNamesLocked() {
    if (!listener_ || !identity_) {
        return;
    }
    const std::vector<std::string> names = currentNames(options_.bindAddress);
    // The comparison is with the names of the certificate, not with names_: after a failed remake
    // the two differ, and the next call tries again.
    if (names == identity_->names) {
        return;
    }
    std::string error;
    auto identity = loadIdentity(options_.configDir, names, options_.now() / 1'000'000'000, error);
    if (identity && listener_->setIdentity(*identity, error)) {
        identity_ = std::move(identity);
    }
    // The names follow the machine even when the certificate could not be remade: a phone that
    // reaches the new address then sees the old certificate's warning, not a refusal.
    names_ = names;
}

std::string Service::statusJson() {
    const std::lock_guard lock(mutex_);
    refreshNamesLocked();
    std::string devices;
    if (devices_) {
        for (const Device& d : devices_->list()) {
            devices += devices.empty() ? "" : ",";
            devices += "{\"id\":" + json::quote(d.id) + ",\"name\":" + json::quote(d.name) +
                       ",\"pairedAt\":" + json::quote(isoTime(d.pairedAtNs)) +
                       ",\"lastSeen\":" + json::quote(isoTime(d.lastSeenNs)) + "}";
        }
    }
    std::string addresses;
    // While off, names_ may be empty or left from an earlier run of the listener, so the addresses
    // are worked out afresh.
    for (const std::string& name : listener_ ? names_ : currentNames(options_.bindAddress)) {
        addresses += addresses.empty() ? "" : ",";
        addresses += json::quote(name);
    }
    const std::uint16_t port = listener_ ? listener_->port() : options_.port;
    return std::string("{\"on\":") + (listener_ ? "true" : "false") +
           ",\"port\":" + std::to_string(port) + ",\"addresses\":[" + addresses +
           "],\"fingerprint\":" + json::quote(identity_ ? identity_->fingerprint : "") +
           ",\"devices\":[" + devices + "]}\n";
}

std::optional<Service::Offer> Service::offer(std::string& error) {
    const std::lock_guard lock(mutex_);
    if (!listener_) {
        error = "off";
        return std::nullopt;
    }
    refreshNamesLocked();
    auto code = pairing_.issue(options_.now());
    if (!code) {
        error = "secure random source unavailable";
        return std::nullopt;
    }
    const std::string host = names_.empty() ? std::string("localhost") : urlHost(names_.front());
    Offer offer;
    // The code follows the #, and browsers do not send that part of a URL to the server: the
    // request for the page does not carry the code, and the page has to post it.
    offer.url = "https://" + host + ":" + std::to_string(listener_->port()) + "/pair#" + code->code;
    offer.expiresAt = isoTime(code->expiresAtNs);
    auto svg = qrSvg(offer.url);
    if (!svg) {
        error = "the QR code cannot be made";
        return std::nullopt;
    }
    offer.qrSvg = std::move(*svg);
    return offer;
}

Service::Redeemed Service::redeem(std::string_view code, std::string_view name) {
    const std::int64_t now = options_.now();
    // Pairing takes and releases its own lock here, before mutex_ is taken, so wrong codes are
    // turned away without waiting for the service. The code is used up from this point on.
    const Pairing::Verdict verdict = pairing_.redeem(code, now);
    Redeemed result{verdict, {}, {}};
    if (verdict != Pairing::Verdict::accepted) {
        return result;
    }
    const std::lock_guard lock(mutex_);
    if (auto failed = ensureDevicesLocked()) {
        result.error = *failed;
        return result;
    }
    auto paired = devices_->pair(name, now, result.error);
    if (paired) {
        result.token = std::move(paired->token);
    }
    return result;
}

bool Service::revoke(std::string_view id, std::string& error) {
    const std::lock_guard lock(mutex_);
    // Until the list has been opened in this run there is nothing to search: the result is false
    // and error stays as the caller left it.
    return devices_ && devices_->revoke(id, error);
}

std::string Service::fingerprint() const {
    const std::lock_guard lock(mutex_);
    return identity_ ? identity_->fingerprint : std::string();
}

bool Service::on() const {
    const std::lock_guard lock(mutex_);
    return listener_ != nullptr;
}

std::string Service::url() const {
    const std::lock_guard lock(mutex_);
    if (!listener_) {
        return {};
    }
    const std::string host = names_.empty() ? std::string("localhost") : urlHost(names_.front());
    return "https://" + host + ":" + std::to_string(listener_->port()) + "/";
}

std::optional<http::Reply> Service::admit(const http::Request& request) {
    // The lock is taken only inside the callback, so requests decided by path or origin alone do
    // not need it here. With no list open, no token is recognised.
    return admitFromNetwork(request, [this](std::string_view token) {
        const std::lock_guard lock(mutex_);
        return devices_ && devices_->recognise(token, options_.now()).has_value();
    });
}

}  // namespace zelvo::lan
