#pragma once
// The service host: keeps the driver's service requests pending in 12
// slots, carries out each request that arrives (one at a time) and replies
// where the command has a reply.  Slots 7-12 wait on the RAM-disk driver's
// channel when it has one, otherwise on the bus driver's like slots 1-6.
//
// A slot whose wait fails (or returns a request of the wrong length) waits a
// moment and is armed again; a failure is reported once, not by every slot
// and retry that meets it again before a request is served.  While any slot
// is not armed the service reports itself degraded to the service manager.
// A device that is gone for good (its daemon ended: the file system's
// connection is closed) ends the host instead, so that the service manager
// starts it again against the next daemon.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assistant/core/executor.h"
#include "assistant/core/reporter.h"
#include "assistant/core/service_device.h"
#include "assistant/core/service_notify.h"

namespace tarnwick::assistant {

struct ServiceHostOptions {
    std::size_t slots = 12;
    std::chrono::milliseconds retry_delay{1000};
    // Called (once, from a slot) when the device is gone for good.
    std::function<void()> on_device_lost;
};

class ServiceHost {
public:
    ServiceHost(ServiceDevice& main, ServiceDevice* ram_disk, Executor& executor, Reporter& reporter,
                ServiceNotifier& notifier, ServiceHostOptions options = {});
    ~ServiceHost() { stop(); }
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Starts the slots (and the watchdog's pings when it has a period) and
    // reports ready once each has gone to wait.
    void start(std::optional<std::chrono::microseconds> watchdog_period = std::nullopt);
    // Interrupts the waits and ends every slot.
    void stop();

    std::size_t failed_slots() const;
    bool device_lost() const;
    std::string status_text() const;

private:
    void slot_loop(std::size_t index, ServiceDevice& device);
    // Marks a slot failed or armed again and tells the service manager when
    // that changes the service's state.
    void set_failed(std::size_t index, bool failed);
    void execute(ServiceDevice& device, const RequestBytes& request);

    ServiceDevice& main_;
    ServiceDevice* ram_disk_;
    Executor& executor_;
    Reporter& reporter_;
    ServiceNotifier& notifier_;
    ServiceHostOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::size_t first_waits_ = 0;  // slots that have gone to wait at least once
    std::vector<bool> failed_;
    std::set<int> reported_;  // failures reported since a request was last served
    bool device_lost_ = false;
    std::mutex execute_mutex_;  // one command at a time
    std::vector<std::thread> threads_;
};

}  // namespace tarnwick::assistant
