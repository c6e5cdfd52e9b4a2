#pragma once
// Tells the service manager how the service host is doing, through the
// notify socket protocol of systemd (a datagram of "KEY=value" lines to the
// socket named by $NOTIFY_SOCKET; a name starting with "@" is abstract).
// It is spoken directly: one sendto() needs no library, and the
// assistant then depends on nothing of systemd's when it runs without it.
// Without $NOTIFY_SOCKET every call does nothing.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::assistant {

class ServiceNotifier {
public:
    virtual ~ServiceNotifier() = default;
    virtual void notify(std::string_view state) = 0;

    void ready(std::string_view status);
    void status(std::string_view status);
    void stopping();
    void watchdog();
};

class SystemdNotifier : public ServiceNotifier {
public:
    // Takes the socket (and the watchdog interval) from the environment.
    SystemdNotifier();
    void notify(std::string_view state) override;

    // How often the watchdog wants to hear from us (half its interval), when
    // the service manager watches this process.
    std::optional<std::chrono::microseconds> watchdog_period() const { return watchdog_period_; }

private:
    std::string socket_;
    std::optional<std::chrono::microseconds> watchdog_period_;
};

}  // namespace tarnwick::assistant
