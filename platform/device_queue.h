// The device queue of a device whose driver has a start routine (StartIo):
// one packet is started at a time; the driver calls start_next_packet() when
// it has finished with the current one.  Queued packets can be cancelled:
// they leave the queue and complete with STATUS_CANCELLED.  A packet stops
// being cancelable through the queue once it has been started.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace tarnwick::platform {

class DeviceObject;
class Irp;

class DeviceQueue {
public:
    explicit DeviceQueue(DeviceObject& device) : device_(device) {}
    // Packets still queued when the device goes away complete with
    // STATUS_CANCELLED, so that no sender waits for ever.
    ~DeviceQueue();
    DeviceQueue(const DeviceQueue&) = delete;
    DeviceQueue& operator=(const DeviceQueue&) = delete;

    // IoStartPacket: marks the request pending; when the device is idle the
    // request becomes current and the driver's start routine runs at once on
    // this thread at DISPATCH_LEVEL, otherwise it is queued at the tail.  The
    // caller's dispatch routine then returns STATUS_PENDING.
    void start_packet(Irp& irp, bool cancelable = true);

    // IoStartNextPacket: the current request is done; starts the next queued
    // one (skipping any being cancelled), or makes the device idle.  Called
    // from inside the start routine it does not recurse: the next start
    // routine runs after the current one returns.
    void start_next_packet();

    // The request being started or in progress, or null when idle.
    Irp* current_irp() const;
    bool busy() const;
    std::size_t queued() const;

private:
    struct Queued {
        std::shared_ptr<Irp> irp;
        bool cancelable;
    };
    void run_start_loop(std::shared_ptr<Irp> first);
    void cancel_queued(Irp& irp);
    // With mutex_ held: the next packet that is not being cancelled, or null.
    std::shared_ptr<Irp> pop_next_locked();

    DeviceObject& device_;
    mutable std::mutex mutex_;
    std::deque<Queued> queue_;
    std::shared_ptr<Irp> current_;
    bool busy_ = false;
    bool in_start_routine_ = false;  // a start routine is running (on the thread of the loop)
    bool next_requested_ = false;    // start_next_packet was called from inside it
};

}  // namespace tarnwick::platform
