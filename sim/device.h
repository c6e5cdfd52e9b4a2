// Devices the machine owns, and a plain block of storage that answers
// reads and writes (device memory, simple register blocks).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/mmio.h"

namespace tarnwick::sim {

// Base of every device a machine owns (kept alive as long as the machine).
class Device {
public:
    virtual ~Device() = default;
};

// A device that can be made to fail on purpose, for tests and the chassis
// tool: its faults by name, each with a line that says what it does.
class InjectableFaults {
public:
    struct Fault {
        std::string name;
        std::string effect;
    };
    virtual ~InjectableFaults() = default;
    virtual std::vector<Fault> faults() const = 0;
    // False for a name the device does not know.
    virtual bool inject(std::string_view name) = 0;
};

// Bytes that keep what is written (or ignore writes when read-only).
// Accesses past the end read as all ones.
class StorageBlock final : public MmioTarget {
public:
    explicit StorageBlock(uint64_t size, uint8_t fill = 0, bool read_only = false)
        : bytes_(size, fill), read_only_(read_only) {}
    uint64_t mmio_read(uint64_t offset, unsigned size) override;
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override;
    // Loads bytes without the read-only rule (ROM contents).
    void load(uint64_t offset, const std::vector<uint8_t>& data);
    uint64_t size() const { return bytes_.size(); }
    // Writable storage is plain memory: its bytes can be used directly (not
    // shareable with another process).  Read-only storage cannot.
    std::optional<hal::RamView> direct_view(uint64_t offset, uint64_t length) override;

private:
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    bool read_only_;
};

}  // namespace tarnwick::sim
