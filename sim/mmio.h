// What a device offers the physical address map or the port space: a block
// of registers answering reads and writes at offsets inside its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>

#include "platform/hal/machine.h"

namespace tarnwick::sim {

// Accesses are 1, 2, 4 or 8 bytes (ports: 1, 2 or 4), little-endian, at an
// offset relative to the start of the range the target was registered for
// (plus the registration's target offset).  A target does its own locking:
// it is called from driver threads and from device threads, never with a lock
// of the address map held, so it may change the map (move a window) itself.
class MmioTarget {
public:
    virtual ~MmioTarget() = default;
    virtual uint64_t mmio_read(uint64_t offset, unsigned size) = 0;
    virtual void mmio_write(uint64_t offset, unsigned size, uint64_t value) = 0;
    // A run of accesses of one size at consecutive offsets (the register
    // buffer accessors, the copy engine's runs): `bytes` holds the units in
    // offset order, each little-endian.  A target may serve a run in one go
    // (one decode, one bulk move) as long as the result is that of the
    // single accesses in turn; the default makes them.
    virtual void mmio_read_run(uint64_t offset, unsigned size, std::span<std::byte> bytes) {
        for (size_t i = 0; i + size <= bytes.size(); i += size) {
            const uint64_t v = mmio_read(offset + i, size);
            std::memcpy(bytes.data() + i, &v, size);
        }
    }
    virtual void mmio_write_run(uint64_t offset, unsigned size, std::span<const std::byte> bytes) {
        for (size_t i = 0; i + size <= bytes.size(); i += size) {
            uint64_t v = 0;
            std::memcpy(&v, bytes.data() + i, size);
            mmio_write(offset + i, size, v);
        }
    }
    // The bytes at [offset, offset + length) as host memory, when reads and
    // writes of them have no side effects (plain storage).  `physical` of the
    // answer is left to the caller.  Default: none.
    virtual std::optional<hal::RamView> direct_view(uint64_t offset, uint64_t length) {
        (void)offset;
        (void)length;
        return std::nullopt;
    }
};

// A target made of two callbacks, for small devices and tests.
class CallbackTarget final : public MmioTarget {
public:
    using Read = std::function<uint64_t(uint64_t offset, unsigned size)>;
    using Write = std::function<void(uint64_t offset, unsigned size, uint64_t value)>;
    CallbackTarget(Read read, Write write) : read_(std::move(read)), write_(std::move(write)) {}
    uint64_t mmio_read(uint64_t offset, unsigned size) override { return read_ ? read_(offset, size) : ~0ull; }
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override {
        if (write_) write_(offset, size, value);
    }

private:
    Read read_;
    Write write_;
};

// One of an owner's windows in the address map (a bridge chip's images of
// the VME bus): its accesses go to the owner's functions with the window's
// number; runs of accesses go to the owner's run functions when it has them,
// access by access otherwise.
template <class Owner, uint64_t (Owner::*Read)(unsigned, uint64_t, unsigned),
          void (Owner::*Write)(unsigned, uint64_t, unsigned, uint64_t),
          std::optional<hal::RamView> (Owner::*View)(unsigned, uint64_t, uint64_t),
          void (Owner::*ReadRun)(unsigned, uint64_t, unsigned, std::span<std::byte>) = nullptr,
          void (Owner::*WriteRun)(unsigned, uint64_t, unsigned, std::span<const std::byte>) = nullptr>
class WindowTarget final : public MmioTarget {
    // Whether the run functions are given, told by the template arguments
    // themselves (GCC's undefined-behaviour checks make a comparison of
    // member pointers no constant expression).
    template <auto F>
    using Arg = std::integral_constant<decltype(F), F>;
    static constexpr bool kHasReadRun = !std::is_same_v<Arg<ReadRun>, Arg<decltype(ReadRun){}>>;
    static constexpr bool kHasWriteRun = !std::is_same_v<Arg<WriteRun>, Arg<decltype(WriteRun){}>>;

public:
    WindowTarget(Owner& owner, unsigned window) : owner_(owner), window_(window) {}
    uint64_t mmio_read(uint64_t offset, unsigned size) override { return (owner_.*Read)(window_, offset, size); }
    void mmio_write(uint64_t offset, unsigned size, uint64_t value) override {
        (owner_.*Write)(window_, offset, size, value);
    }
    void mmio_read_run(uint64_t offset, unsigned size, std::span<std::byte> bytes) override {
        if constexpr (kHasReadRun)
            (owner_.*ReadRun)(window_, offset, size, bytes);
        else
            MmioTarget::mmio_read_run(offset, size, bytes);
    }
    void mmio_write_run(uint64_t offset, unsigned size, std::span<const std::byte> bytes) override {
        if constexpr (kHasWriteRun)
            (owner_.*WriteRun)(window_, offset, size, bytes);
        else
            MmioTarget::mmio_write_run(offset, size, bytes);
    }
    std::optional<hal::RamView> direct_view(uint64_t offset, uint64_t length) override {
        return (owner_.*View)(window_, offset, length);
    }

private:
    Owner& owner_;
    unsigned window_;
};

// All ones of an access size (what an unanswered read returns).
constexpr uint64_t all_ones(unsigned size) { return size >= 8 ? ~0ull : (1ull << (size * 8)) - 1; }

}  // namespace tarnwick::sim
