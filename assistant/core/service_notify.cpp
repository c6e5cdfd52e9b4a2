#include "assistant/core/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace tarnwick::assistant {

void ServiceNotifier::ready(std::string_view status) { notify("READY=1\nSTATUS=" + std::string(status)); }

void ServiceNotifier::status(std::string_view status) { notify("STATUS=" + std::string(status)); }

void ServiceNotifier::stopping() { notify("STOPPING=1"); }

void ServiceNotifier::watchdog() { notify("WATCHDOG=1"); }

SystemdNotifier::SystemdNotifier() {
    if (const char* s = std::getenv("NOTIFY_SOCKET")) socket_ = s;
    const char* usec = std::getenv("WATCHDOG_USEC");
    const char* pid = std::getenv("WATCHDOG_PID");
    // WATCHDOG_PID, when given, must name this process (not a parent's).
    if (usec && (!pid || std::strtol(pid, nullptr, 10) == ::getpid())) {
        const long long value = std::strtoll(usec, nullptr, 10);
        if (value > 0) watchdog_period_ = std::chrono::microseconds(value / 2);
    }
}

void SystemdNotifier::notify(std::string_view state) {
    if (socket_.empty() || socket_.size() >= sizeof(sockaddr_un::sun_path)) return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_.data(), socket_.size());
    if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    // Never waits: a manager that does not read must not hold up the host.
    ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&addr), len);
}

}  // namespace tarnwick::assistant
