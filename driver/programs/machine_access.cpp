#include "driver/programs/machine_access.h"

#include <variant>

#include "driver/backends/common/resource_claims.h"
#include "driver/load/driver.h"
#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "platform/registry.h"

namespace tarnwick::programs {

using kernelc::Host;

namespace {

// Plain storage: host bytes the program reaches at memory speed.
class StorageMapping final : public Host::MappedMemory {
public:
    explicit StorageMapping(hal::RamView view) : view_(view) {}
    std::uint32_t size() const override { return static_cast<std::uint32_t>(view_.bytes.size()); }
    std::span<std::uint8_t> bytes() override {
        return {reinterpret_cast<std::uint8_t*>(view_.bytes.data()), view_.bytes.size()};
    }
    std::uint64_t read(std::uint32_t, unsigned) override { return 0; }
    void write(std::uint32_t, unsigned, std::uint64_t) override {}

private:
    hal::RamView view_;
};

// Device memory: every access is one bus cycle of its width.
class RegisterMapping final : public Host::MappedMemory {
public:
    explicit RegisterMapping(std::unique_ptr<hal::IoSpace> io) : io_(std::move(io)) {}
    std::uint32_t size() const override { return static_cast<std::uint32_t>(io_->length()); }
    std::span<std::uint8_t> bytes() override { return {}; }
    std::uint64_t read(std::uint32_t offset, unsigned width) override {
        const hal::IoAddress at = io_->at(offset);
        switch (width) {
            case 1: return hal::read_register_uchar(at);
            case 2: return hal::read_register_ushort(at);
            case 8: return hal::read_register_ulong64(at);
            default: return hal::read_register_ulong(at);
        }
    }
    void write(std::uint32_t offset, unsigned width, std::uint64_t value) override {
        const hal::IoAddress at = io_->at(offset);
        switch (width) {
            case 1: hal::write_register_uchar(at, static_cast<std::uint8_t>(value)); break;
            case 2: hal::write_register_ushort(at, static_cast<std::uint16_t>(value)); break;
            case 8: hal::write_register_ulong64(at, value); break;
            default: hal::write_register_ulong(at, static_cast<std::uint32_t>(value)); break;
        }
    }

private:
    std::unique_ptr<hal::IoSpace> io_;
};

}  // namespace

MachineAccess::Claimed MachineAccess::claimed() {
    std::lock_guard lock(mutex_);
    if (claimed_) return *claimed_;
    Claimed c;
    if (!driver_.ready()) return c;
    const std::string key = std::string(hal::kResourceMapKey) + "\\" + driver_.resource_claims().claim_key();
    platform::RegValue value;
    hal::ResourceList list;
    std::string error;
    if (driver_.kernel().registry().query_value(key, hal::ResourceMap::driver_value(backends::kDriverName, true),
                                                value) == platform::STATUS_SUCCESS)
        if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value.data)) hal::decode(*bytes, list, error);
    for (const auto& full : list.lists)
        for (const auto& p : full.partials) {
            if (p.type == hal::ResourceType::memory || (p.type == hal::ResourceType::port && !(p.flags & hal::kPortIo)))
                c.memory.push_back({p.start, p.length});
            else if (p.type == hal::ResourceType::port)
                c.ports.push_back({p.start, p.length});
        }
    // Slave RAM belongs to the driver whether or not a back-end reports it.
    if (const auto& ram = driver_.slave_ram()) c.memory.push_back({ram->start, ram->length});
    claimed_ = c;
    return c;
}

bool MachineAccess::port_allowed(std::uint32_t port, int width) {
    for (const Range& r : claimed().ports)
        if (r.holds(port, static_cast<std::uint64_t>(width))) return true;
    return false;
}

bool MachineAccess::memory_allowed(std::uint64_t physical, std::uint64_t length) {
    for (const Range& r : claimed().memory)
        if (r.holds(physical, length)) return true;
    return false;
}

bool MachineAccess::port_read(std::uint32_t port, int width, std::uint32_t& value) {
    value = 0xFFFFFFFF;
    if (!port_allowed(port, width)) return false;
    hal::Hal& hal = driver_.hal();
    value = width == 1   ? hal.read_port_uchar(port)
            : width == 2 ? hal.read_port_ushort(port)
                         : hal.read_port_ulong(port);
    return true;
}

bool MachineAccess::port_write(std::uint32_t port, int width, std::uint32_t value) {
    if (!port_allowed(port, width)) return false;
    hal::Hal& hal = driver_.hal();
    if (width == 1)
        hal.write_port_uchar(port, static_cast<std::uint8_t>(value));
    else if (width == 2)
        hal.write_port_ushort(port, static_cast<std::uint16_t>(value));
    else
        hal.write_port_ulong(port, value);
    return true;
}

Host::MapResult MachineAccess::map(std::uint64_t physical, std::uint32_t length, int cache,
                                   std::shared_ptr<Host::MappedMemory>& out) {
    if (length == 0 || !memory_allowed(physical, length)) return Host::MapResult::refused;
    hal::Hal& hal = driver_.hal();
    if (auto view = hal.machine().memory().direct_view(physical, length)) {
        out = std::make_shared<StorageMapping>(*view);
        return Host::MapResult::mapped;
    }
    auto io = hal.map_io_space(physical, length, static_cast<hal::CacheType>(cache));
    if (!io) return Host::MapResult::failed;
    out = std::make_shared<RegisterMapping>(std::move(io));
    return Host::MapResult::mapped;
}

bool MachineAccess::read_register_block(std::uint64_t base, std::uint32_t offset, std::span<std::uint8_t> out) {
    constexpr std::uint32_t kBlock = 4096;
    if (out.empty()) return true;
    if (!memory_allowed(base, kBlock)) return false;
    auto io = driver_.hal().map_io_space(base, kBlock, hal::CacheType::non_cached);
    if (!io) return false;
    // Whole registers, each read once (the chips take 32-bit accesses).
    const std::uint32_t first = offset & ~3u;
    const std::uint32_t end = offset + static_cast<std::uint32_t>(out.size());
    for (std::uint32_t reg = first; reg < end; reg += 4) {
        const std::uint32_t v = hal::read_register_ulong(io->at(reg));
        for (std::uint32_t i = 0; i < 4; ++i)
            if (reg + i >= offset && reg + i < end) out[reg + i - offset] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return true;
}

}  // namespace tarnwick::programs
