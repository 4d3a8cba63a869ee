// Desktop notifications through org.freedesktop.Notifications on the user's session bus
// (sd-bus): the server's capabilities, one Notify call, and the wait for what becomes of it.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {

struct Notification {
    std::string appName;
    std::string icon;
    std::string summary;
    std::string body;
    std::string desktopEntry;                                  // the "desktop-entry" hint
    std::vector<std::pair<std::string, std::string>> actions;  // key, label
    std::int32_t expireMs = -1;                                // -1: the server decides
};

class NotificationBus {
  public:
    // Where a failure lies: the bus itself (none, or it went away), or the notification
    // service on it (none, or it refused).
    enum class Fault { Bus, Server };
    struct Error {
        Fault fault;
        std::string text;
    };

    struct Opened {
        std::unique_ptr<NotificationBus> bus;
        std::optional<Error> error;
    };
    static Opened connect();

    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // The server's capabilities ("body-markup", "actions", ...); this also finds out whether
    // there is a server at all.
    std::optional<Error> capabilities(std::vector<std::string>& out);

    // Sends the notification; `id` is the server's id for it.
    std::optional<Error> notify(const Notification& notification, std::uint32_t& id);

    enum class Outcome { Invoked, Closed, Gone, TimedOut };
    // Waits until the notification `id` has its action `key` invoked or is closed, the bus goes
    // away, or `limit` has passed.
    Outcome waitFor(std::uint32_t id, const std::string& key, std::chrono::milliseconds limit);

    // The activation token the server sent with the invoked action (on Wayland it lets the
    // window that the action opens take the focus), or "".
    const std::string& activationToken() const { return token_; }

  private:
    explicit NotificationBus(sd_bus* bus) : bus_(bus) {}
    static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);

    struct Signal {
        std::uint32_t id;
        enum class Kind { Action, Closed, Token } kind;
        std::string text;  // the action's key, or the token
    };

    sd_bus* bus_;
    sd_bus_slot* match_ = nullptr;
    std::vector<Signal> signals_;
    std::string token_;
};

}  // namespace zelvo
