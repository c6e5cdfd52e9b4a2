#include "assistant/core/service_device.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "library/include/tarnwick.h"

namespace tarnwick::assistant {

namespace {

// The signal that interrupts a waiting ioctl.  Its handler does nothing: the
// point is the interrupted system call.
int interrupt_signal() {
    static const int signal_number = [] {
        const int number = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: the ioctl returns EINTR
        ::sigaction(number, &action, nullptr);
        return number;
    }();
    return signal_number;
}

}  // namespace

std::unique_ptr<DeviceNode> DeviceNode::open(const std::filesystem::path& node) {
    platform::UniqueFd fd(::open(node.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) return nullptr;
    interrupt_signal();
    return std::unique_ptr<DeviceNode>(new DeviceNode(std::move(fd)));
}

ssize_t DeviceNode::wait_request(std::span<std::uint8_t, kRequestSize> out) {
    {
        std::lock_guard lock(mutex_);
        if (interrupted_) return -EINTR;
        waiting_.insert(::pthread_self());
    }
    tarnwick_service_request request{};
    const int n = ::ioctl(fd_.get(), TARNWICK_IOCTL_SERVICE_WAIT, &request);
    const int error = errno;
    {
        std::lock_guard lock(mutex_);
        waiting_.erase(::pthread_self());
    }
    if (n < 0) return -error;
    std::copy_n(request.bytes, std::min<std::size_t>(static_cast<std::size_t>(n), kRequestSize), out.begin());
    return n;
}

int DeviceNode::reply(std::span<const std::uint8_t, kReplySize> reply) {
    tarnwick_service_reply r{};
    std::copy(reply.begin(), reply.end(), r.bytes);
    return ::ioctl(fd_.get(), TARNWICK_IOCTL_SERVICE_REPLY, &r) < 0 ? -errno : 0;
}

void DeviceNode::interrupt_waits() {
    // A signal sent just before its thread enters the ioctl is lost, so
    // signal again until no thread is left waiting.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
            if (waiting_.empty()) return;
            for (const pthread_t t : waiting_) ::pthread_kill(t, interrupt_signal());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ssize_t DeviceNode::read(std::span<std::uint8_t> out) {
    tarnwick_status_read r{};
    r.length = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), TARNWICK_STATUS_READ_MAX));
    const int n = ::ioctl(fd_.get(), TARNWICK_IOCTL_STATUS_READ, &r);
    if (n < 0) return -errno;
    const std::size_t copied = std::min<std::size_t>(static_cast<std::size_t>(n), r.length);
    std::copy_n(r.data, copied, out.begin());
    return static_cast<ssize_t>(copied);
}

}  // namespace tarnwick::assistant
