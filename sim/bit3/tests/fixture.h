// A BIT3 chassis for the adapter model tests: a virtual clock, the PC with
// the adapter's PCI card, the backplane with the remote card and memory
// boards, and helpers for the card's three PCI regions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sim/bit3/chassis.h"
#include "sim/bit3/registers.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::bit3::testing {

inline constexpr uint32_t kCf8 = 0xCF8;
inline constexpr uint32_t kCfc = 0xCFC;

// Memory boards the tests use: A16 0..FFFh, A24 0..FFFFFh, A32 8000h + 1 MB.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n";
}

// A map register word for the window: VME page, code, function 2 (VME) or
// 3 (dual-port RAM), byte swap.
inline uint32_t page_word(uint32_t vme_address, uint8_t am, uint32_t function = reg::kMapFunctionVme,
                          bool swap = false) {
    return (vme_address & reg::kMapPageMask) | uint32_t{am} << reg::kMapAmShift | function << reg::kMapFunctionShift |
           reg::kMapRemote | (swap ? reg::kMapSwap : 0);
}

class AdapterTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    Chassis chassis;

    void build(const std::string& adapter_settings = "", const std::string& extra = "", bool memories = true) {
        ChassisOptions o;
        o.adapter_settings = adapter_settings;
        o.extra = (memories ? test_memories() : "") + extra;
        chassis = build_chassis(clock, o);
        enable_bus_master();
    }
    void SetUp() override {
        build();
        reset_remote();
    }

    Machine& machine() { return *chassis.machine; }
    Bit3Adapter& adapter() { return chassis.adapter(); }
    vme::Backplane& bus() { return chassis.bus(); }
    vme::MemoryBoard& a32() { return *chassis.memory("a32-memory"); }
    vme::MemoryBoard& a24() { return *chassis.memory("a24-memory"); }
    vme::MemoryBoard& a16() { return *chassis.memory("a16-memory"); }

    uint32_t config(uint32_t off) {
        machine().ports().out(kCf8, 4, 0x80000000u | kAdapterSlot << 11 | (off & 0xFC));
        return machine().ports().in(kCfc, 4);
    }
    void set_config(uint32_t off, uint32_t value) {
        machine().ports().out(kCf8, 4, 0x80000000u | kAdapterSlot << 11 | (off & 0xFC));
        machine().ports().out(kCfc, 4, value);
    }
    void enable_bus_master() { set_config(0x04, (config(0x04) & 0xFFFF) | 0x7); }
    unsigned line() { return config(0x3C) & 0xFF; }
    bool interrupt() { return machine().lines().asserted(line()); }

    // BAR0: the I/O registers.
    uint32_t io_base() { return config(0x10) & ~3u; }
    uint8_t in(uint32_t off) { return static_cast<uint8_t>(machine().ports().in(io_base() + off, 1)); }
    uint32_t in(uint32_t off, unsigned size) { return machine().ports().in(io_base() + off, size); }
    void out(uint32_t off, uint8_t value) { machine().ports().out(io_base() + off, 1, value); }
    // What the PC does after the remote chassis powers up: a reset pulse.
    void reset_remote() {
        out(reg::REM_CMD1, reg::kRemReset);
        out(reg::REM_CMD1, 0);
    }

    // BAR2: the map registers; BAR3: the window.
    uint64_t map_base() { return config(0x18) & ~0xFull; }
    uint64_t window_base() { return config(0x1C) & ~0xFull; }
    void map(unsigned index, uint32_t word) { machine().memory().write(map_base() + 4 * index, 4, word); }
    uint64_t rd(uint64_t window_offset, unsigned size) {
        return machine().memory().read(window_base() + window_offset, size);
    }
    void wr(uint64_t window_offset, unsigned size, uint64_t value) {
        machine().memory().write(window_base() + window_offset, size, value);
    }

    // The cycles on the bus since the last call.
    std::vector<vme::LogEntry> cycles() {
        auto log = bus().log();
        bus().clear_log();
        return log;
    }
};

}  // namespace tarnwick::sim::bit3::testing
