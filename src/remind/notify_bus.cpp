/*
 * Shows a desktop notification over the user's session bus and reports what becomes of it.
 * Connecting opens the bus and subscribes to the service's signals before a caller can send
 * anything. The signal handler only queues what arrives; the wait runs the bus, which calls that
 * handler, and then picks from the queue what concerns its own notification. The id that the wait
 * needs comes from the reply to the Notify call. Failures are sorted into those of the bus and
 * those of the service.
 */
#include "remind/notify_bus.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/error.hpp"
#include "sys/interrupted.hpp"

namespace zelvo {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

// Frees an sd_bus_error when it goes out of scope.
struct BusError {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

// Unreferencing a null message does nothing, so an early return before sd-bus has filled the
// pointer is fine.
struct MessageRef {
    sd_bus_message* message = nullptr;
    ~MessageRef() { sd_bus_message_unref(message); }
};

// Call results are negative errno values, so the sign is turned for the text. A reply such as
// org.freedesktop.DBus.Error.ServiceUnknown becomes a Server fault with that name in front of its
// message.
NotificationBus::Error errorOf(int r, const sd_bus_error& error) {
    // sd-bus reports a failure of the connection itself as a "System.Error.*" name; anything
    // else came back from the bus daemon or the service.
    const bool set = sd_bus_error_is_set(&error) != 0;
    const bool local = !set || std::strncmp(error.name, "System.Error.", 13) == 0;
    std::string text = set && error.message != nullptr ? error.message : sys::reasonOf(-r);
    if (set && !local) {
        text = std::string(error.name) + ": " + text;
    }
    return {local ? NotificationBus::Fault::Bus : NotificationBus::Fault::Server, text};
}

}  // namespace

NotificationBus::Opened NotificationBus::connect() {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r == -ENOMEDIUM) {
        // sd-bus's way of saying that nothing names a session bus.
        return {nullptr,
                Error{Fault::Bus, "neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set"}};
    }
    if (r < 0) {
        return {nullptr, Error{Fault::Bus, sys::reasonOf(-r)}};
    }
    // The object owns the bus from here, so a failed match below also closes it. The handler gets
    // the object's raw address, which stays the same when the unique_ptr is moved to the caller.
    std::unique_ptr<NotificationBus> out(new NotificationBus(bus));
    // Registered before anything is sent: a server may close a notification at once.
    const int m = sd_bus_match_signal(bus, &out->match_, nullptr, objectPath, interface, nullptr,
                                      &NotificationBus::onSignal, out.get());
    if (m < 0) {
        return {nullptr, Error{Fault::Bus, sys::reasonOf(-m)}};
    }
    return {std::move(out), std::nullopt};
}

NotificationBus::~NotificationBus() {
    // The slot goes first, while its bus still exists; it is null when the match failed, which
    // sd-bus accepts. The second call sends what is still queued before it closes.
    sd_bus_slot_unref(match_);
    sd_bus_flush_close_unref(bus_);
}

std::optional<NotificationBus::Error> NotificationBus::capabilities(std::vector<std::string>& out) {
    BusError error;
    MessageRef reply;
    const int r = sd_bus_call_method(bus_, service, objectPath, interface, "GetCapabilities",
                                     &error.error, &reply.message, "");
    if (r < 0) {
        return errorOf(r, error.error);
    }
    char** list = nullptr;
    // The array and each string in it are allocated for the caller, so both are freed here after
    // copying. The names are appended to whatever `out` already holds.
    const int read = sd_bus_message_read_strv(reply.message, &list);
    if (read < 0) {
        return Error{Fault::Server, sys::reasonOf(-read)};
    }
    for (char** item = list; item != nullptr && *item != nullptr; ++item) {
        out.emplace_back(*item);
        std::free(*item);
    }
    std::free(list);
    return std::nullopt;
}

std::optional<NotificationBus::Error> NotificationBus::notify(const Notification& notification,
                                                              std::uint32_t& id) {
    MessageRef call;
    int r = sd_bus_message_new_method_call(bus_, &call.message, service, objectPath, interface,
                                           "Notify");
    // Captures r by reference, so it reports the value r has when it is called.
    const auto failed = [&r] { return Error{Fault::Bus, sys::reasonOf(-r)}; };
    if (r < 0) {
        return failed();
    }
    // The 0 is the id of a notification to replace, meaning that this is a new one. From here on a
    // negative r skips the remaining steps and reaches the single check before the call.
    r = sd_bus_message_append(call.message, "susss", notification.appName.c_str(), 0u,
                              notification.icon.c_str(), notification.summary.c_str(),
                              notification.body.c_str());
    if (r >= 0) {
        r = sd_bus_message_open_container(call.message, 'a', "s");
    }
    // The protocol wants a flat list of strings, key then label, so two actions become four
    // strings.
    for (const auto& [key, label] : notification.actions) {
        if (r >= 0) {
            r = sd_bus_message_append(call.message, "ss", key.c_str(), label.c_str());
        }
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(call.message);
    }
    if (r >= 0) {
        // One hint entry: the 1 is the entry count, and the "s" gives the type of the variant that
        // follows. The expiry time ends the message.
        r = sd_bus_message_append(call.message, "a{sv}i", 1, "desktop-entry", "s",
                                  notification.desktopEntry.c_str(), notification.expireMs);
    }
    if (r < 0) {
        return failed();
    }
    BusError error;
    MessageRef reply;
    // A timeout of 0 selects sd-bus's default one.
    r = sd_bus_call(bus_, call.message, 0, &error.error, &reply.message);
    if (r < 0) {
        return errorOf(r, error.error);
    }
    r = sd_bus_message_read(reply.message, "u", &id);
    if (r < 0) {
        return Error{Fault::Server, sys::reasonOf(-r)};
    }
    return std::nullopt;
}

// Runs inside sd_bus_process. Signals for other ids are queued too, and ones whose arguments have
// unexpected types are dropped. The strings read belong to the message, so they are copied;
// returning 0 lets other handlers see the message as well.
int NotificationBus::onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    auto& bus = *static_cast<NotificationBus*>(self);
    std::uint32_t id = 0;
    if (sd_bus_message_is_signal(message, interface, "ActionInvoked") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(message, "us", &id, &key) >= 0) {
            bus.signals_.push_back({id, Signal::Kind::Action, key != nullptr ? key : ""});
        }
    } else if (sd_bus_message_is_signal(message, interface, "ActivationToken") > 0) {
        const char* token = nullptr;
        if (sd_bus_message_read(message, "us", &id, &token) >= 0) {
            bus.signals_.push_back({id, Signal::Kind::Token, token != nullptr ? token : ""});
        }
    } else if (sd_bus_message_is_signal(message, interface, "NotificationClosed") > 0) {
        // The reason is read but not kept: an expired and a dismissed notification both end as
        // Closed.
        std::uint32_t reason = 0;
        if (sd_bus_message_read(message, "uu", &id, &reason) >= 0) {
            bus.signals_.push_back({id, Signal::Kind::Closed, {}});
        }
    }
    return 0;
}

NotificationBus::Outcome NotificationBus::waitFor(std::uint32_t id, const std::string& key,
                                                  std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Signals that arrived with the reply to Notify are dispatched here, so none is missed.
        for (const Signal& signal : signals_) {
            if (signal.id != id) {
                continue;
            }
            switch (signal.kind) {
                case Signal::Kind::Closed:
                    return Outcome::Closed;
                case Signal::Kind::Token:
                    token_ = signal.text;  // comes just before the action it belongs to
                    break;
                case Signal::Kind::Action:
                    if (signal.text == key) {
                        return Outcome::Invoked;
                    }
                    break;
            }
        }
        // Whatever is left concerns other notifications, other actions or a token already stored.
        signals_.clear();
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            return Outcome::Gone;
        }
        // Something was processed and may have queued a signal, so look again before checking the
        // time. Even with a limit of 0, messages already waiting are handled before TimedOut is
        // returned.
        if (r > 0) {
            continue;
        }
        const auto microsecondsLeft = [&deadline] {
            return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                .count();
        };
        if (microsecondsLeft() <= 0) {
            return Outcome::TimedOut;
        }
        // An interrupted wait waits again for what is left of the time (none: a last look).
        const int w = sys::retryOnInterruptReturned([&] {
            // Time may run out between the check above and this call. A negative rest cast to
            // unsigned would become an enormous wait, so it is raised to 0.
            return sd_bus_wait(
                bus_, static_cast<std::uint64_t>(std::max<std::int64_t>(microsecondsLeft(), 0)));
        });
        if (w < 0) {
            return Outcome::Gone;
        }
    }
}

}  // namespace zelvo
