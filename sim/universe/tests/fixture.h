// A chassis for the chip model tests: a virtual clock, a machine with one
// board on a backplane, and helpers for configuration mechanism #1 and the
// chip's register block.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sim/universe/chassis.h"
#include "sim/universe/registers.h"

namespace tarnwick::sim::universe::testing {

inline constexpr uint32_t kCf8 = 0xCF8;
inline constexpr uint32_t kCfc = 0xCFC;

inline uint32_t cf8_address(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off) {
    return 0x80000000u | bus << 16 | dev << 11 | fn << 8 | (off & 0xFC);
}

// Memory boards the tests use: A16 0..FFFh, A24 0..FFFFFh, A32 8000h + 1 MB.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

class ChassisTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    Chassis chassis;

    void build(std::string_view row = "XVME655", ChassisOptions options = {}) {
        options.extra += test_memories();
        chassis = build_chassis_for_row(row, clock, options);
    }
    void SetUp() override { build(); }

    Machine& machine() { return *chassis.machine; }
    UniverseChip& chip() { return chassis.chip(); }
    vme::Backplane& bus() { return chassis.bus(); }
    vme::MemoryBoard& a32() { return *chassis.memory("a32-memory"); }
    vme::MemoryBoard& a24() { return *chassis.memory("a24-memory"); }
    vme::MemoryBoard& a16() { return *chassis.memory("a16-memory"); }

    uint32_t chip_bus() const { return chassis.board->row().features & kBehindBridge ? 1 : 0; }
    uint32_t config(uint32_t off) {
        machine().ports().out(kCf8, 4, cf8_address(chip_bus(), kChipSlot, 0, off));
        return machine().ports().in(kCfc, 4);
    }
    void set_config(uint32_t off, uint32_t value) {
        machine().ports().out(kCf8, 4, cf8_address(chip_bus(), kChipSlot, 0, off));
        machine().ports().out(kCfc, 4, value);
    }
    // The register block through BAR0 (memory) as the firmware placed it.
    uint64_t base() { return config(reg::PCI_BS0) & ~0xFFFull; }
    uint32_t r(uint32_t off) { return static_cast<uint32_t>(machine().memory().read(base() + off, 4)); }
    void w(uint32_t off, uint32_t value) { machine().memory().write(base() + off, 4, value); }
    void enable_bus_master() { set_config(reg::PCI_CSR, (config(reg::PCI_CSR) & 0xFFFF) | 0x7); }

    // Programs local slave image i: PCI [pci, pci + size) onto VME at `vme`.
    void image(unsigned i, uint32_t ctl, uint64_t pci, uint64_t size, uint64_t vme) {
        const uint32_t at = reg::kLsiBase[i];
        w(at + reg::kImageBs, static_cast<uint32_t>(pci));
        w(at + reg::kImageBd, static_cast<uint32_t>(pci + size));
        w(at + reg::kImageTo, static_cast<uint32_t>(vme - pci));
        w(at, ctl);
    }
    static uint32_t ctl(uint32_t vas, uint32_t vdw, bool super = false, bool program = false, bool block = false,
                        bool posted = false) {
        return reg::kCtlEn | (posted ? reg::kCtlPwen : 0) | vdw << reg::kCtlVdwShift | vas << reg::kCtlVasShift |
               (program ? reg::kCtlPgm : 0) | (super ? reg::kCtlSuper : 0) | (block ? reg::kCtlVct : 0);
    }
};

// PCI addresses the tests give the images (free PCI memory below the
// firmware's window).
inline constexpr uint64_t kWindow = 0x40000000;

}  // namespace tarnwick::sim::universe::testing
