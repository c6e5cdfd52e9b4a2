#include "assistant/core/service_host.h"

#include <algorithm>
#include <cerrno>

namespace tarnwick::assistant {

namespace {

// An error code for a wrong-length request, told apart from errno values.
constexpr int kLengthError = -1;

// Errors of a device whose file system connection is closed.
bool device_gone(int error) { return error == ENOTCONN || error == ECONNABORTED || error == ENODEV; }

}  // namespace

ServiceHost::ServiceHost(ServiceDevice& main, ServiceDevice* ram_disk, Executor& executor, Reporter& reporter,
                         ServiceNotifier& notifier, ServiceHostOptions options)
    : main_(main),
      ram_disk_(ram_disk),
      executor_(executor),
      reporter_(reporter),
      notifier_(notifier),
      options_(options),
      failed_(options.slots, false) {}

void ServiceHost::start(std::optional<std::chrono::microseconds> watchdog_period) {
    for (std::size_t i = 0; i < options_.slots; ++i) {
        ServiceDevice& device = i >= 6 && ram_disk_ ? *ram_disk_ : main_;
        threads_.emplace_back([this, i, &device] { slot_loop(i, device); });
    }
    // Ready once every slot has gone to wait (its request is then on its
    // way to the driver).
    {
        std::unique_lock lock(mutex_);
        stopping_cv_.wait(lock, [this] { return stopping_ || first_waits_ == options_.slots; });
    }
    notifier_.ready(status_text());
    if (watchdog_period) {
        threads_.emplace_back([this, period = *watchdog_period] {
            std::unique_lock lock(mutex_);
            while (!stopping_cv_.wait_for(lock, period, [this] { return stopping_; })) {
                lock.unlock();
                notifier_.watchdog();
                lock.lock();
            }
        });
    }
}

void ServiceHost::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && threads_.empty()) return;
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    main_.interrupt_waits();
    if (ram_disk_) ram_disk_->interrupt_waits();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

bool ServiceHost::device_lost() const {
    std::lock_guard lock(mutex_);
    return device_lost_;
}

std::size_t ServiceHost::failed_slots() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(failed_.begin(), failed_.end(), true));
}

std::string ServiceHost::status_text() const {
    const std::size_t failed = failed_slots();
    if (failed == 0) return "serving " + std::to_string(options_.slots) + " request slots";
    return "degraded: " + std::to_string(failed) + " of " + std::to_string(options_.slots) +
           " request slots failed and wait to be armed again";
}

void ServiceHost::set_failed(std::size_t index, bool failed) {
    bool was_degraded, degraded;
    {
        std::lock_guard lock(mutex_);
        was_degraded = std::count(failed_.begin(), failed_.end(), true) > 0;
        failed_[index] = failed;
        degraded = std::count(failed_.begin(), failed_.end(), true) > 0;
    }
    // The service manager hears when the service becomes degraded or whole.
    if (degraded != was_degraded) notifier_.status(status_text());
}

void ServiceHost::slot_loop(std::size_t index, ServiceDevice& device) {
    RequestBytes request;
    bool first = true;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (first) ++first_waits_;
        }
        if (first) stopping_cv_.notify_all();
        first = false;
        const ssize_t n = device.wait_request(request);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (n == static_cast<ssize_t>(kRequestSize)) {
            {
                std::lock_guard lock(mutex_);
                reported_.clear();
            }
            execute(device, request);
            continue;
        }
        if (n == -EINTR) continue;
        const int error = n < 0 ? static_cast<int>(-n) : kLengthError;
        bool report, lost = false;
        {
            std::lock_guard lock(mutex_);
            report = reported_.insert(error).second;
            if (device_gone(error) && !device_lost_) lost = device_lost_ = true;
        }
        if (report) {
            if (n < 0)
                reporter_.report(kIconStop, "Tarnwick/Helmcraft Read failure. Error: %s",
                                 system_error_text(error).c_str());
            else
                reporter_.report(kIconStop, "Tarnwick/Helmcraft Read length failure, wanted %d got %d",
                                 static_cast<int>(kRequestSize), static_cast<int>(n));
        }
        set_failed(index, true);
        if (lost && options_.on_device_lost) options_.on_device_lost();
        std::unique_lock lock(mutex_);
        if (stopping_cv_.wait_for(lock, options_.retry_delay, [this] { return stopping_; })) return;
        lock.unlock();
        set_failed(index, false);
    }
}

void ServiceHost::execute(ServiceDevice& device, const RequestBytes& request) {
    std::lock_guard lock(execute_mutex_);
    const auto reply = executor_.execute(request);
    if (!reply) return;
    if (const int rc = device.reply(*reply); rc < 0)
        reporter_.report(kIconStop, "Tarnwick/Helmcraft Reply failure. Error: %s", system_error_text(-rc).c_str());
}

}  // namespace tarnwick::assistant
