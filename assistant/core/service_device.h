#pragma once
// The driver's service channel and status strings as the assistant reaches
// them: the main device node's ioctls (library/include/tarnwick.h).

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <span>

#include "assistant/core/service_records.h"
#include "platform/unique_fd.h"

namespace tarnwick::assistant {

class ServiceDevice {
public:
    virtual ~ServiceDevice() = default;
    // Waits until the driver hands a request out: the bytes it gave, or a
    // negative errno value (-EINTR after interrupt_waits()).
    virtual ssize_t wait_request(std::span<std::uint8_t, kRequestSize> out) = 0;
    // Delivers a reply: 0 or a negative errno value.
    virtual int reply(std::span<const std::uint8_t, kReplySize> reply) = 0;
    // Makes every wait in progress, and every later one, return -EINTR.
    virtual void interrupt_waits() = 0;
};

// Reads status strings: the bytes copied (0: the ring is empty) or a
// negative errno value.
class StatusSource {
public:
    virtual ~StatusSource() = default;
    virtual ssize_t read(std::span<std::uint8_t> out) = 0;
};

// The main device node (or any node that answers the same ioctls).  A wait
// blocks in the ioctl; it is interrupted by a signal to its thread, which
// the file system turns into a cancel of the pending request.
class DeviceNode : public ServiceDevice, public StatusSource {
public:
    // nullptr with errno set when the node cannot be opened.
    static std::unique_ptr<DeviceNode> open(const std::filesystem::path& node);

    ssize_t wait_request(std::span<std::uint8_t, kRequestSize> out) override;
    int reply(std::span<const std::uint8_t, kReplySize> reply) override;
    void interrupt_waits() override;
    ssize_t read(std::span<std::uint8_t> out) override;

private:
    explicit DeviceNode(platform::UniqueFd fd) : fd_(std::move(fd)) {}

    platform::UniqueFd fd_;
    std::mutex mutex_;
    std::set<pthread_t> waiting_;
    bool interrupted_ = false;
};

}  // namespace tarnwick::assistant
