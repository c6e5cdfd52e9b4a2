// A chassis for the chip model tests: a virtual clock, the board's machine
// on a backplane with memory boards, and helpers for configuration
// mechanism #1 and the chip's register block (big-endian from 100h up).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sim/tsi148/chassis.h"
#include "sim/tsi148/registers.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::sim::tsi148::testing {

inline constexpr uint32_t kCf8 = 0xCF8;
inline constexpr uint32_t kCfc = 0xCFC;

// Memory boards the tests use: A16 0..FFFh, A24 0..FFFFFh, A32 8000h + 1 MB,
// A64 at 1_0000_0000h, user codes at 100000h.
inline std::string test_memories() {
    return "[device a16-memory]\nkind = vme-memory\nspace = A16\nbase = 0\nsize = 0x1000\n\n"
           "[device a24-memory]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 1M\n\n"
           "[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000\nsize = 1M\n\n"
           "[device a64-memory]\nkind = vme-memory\nspace = A64\nbase = 0x100000000\nsize = 64K\n\n"
           "[device user-memory]\nkind = vme-memory\nspace = user\nbase = 0x100000\nsize = 64K\n\n";
}

// PCI addresses the tests give outbound windows (free PCI memory below the
// firmware's window), and local RAM behind inbound windows.
inline constexpr uint64_t kWindow = 0x40000000;
inline constexpr uint64_t kRam = 0x1000000;

// OTAT fields: address mode, cycle type (TM), data width (DBW 0 D16, 1 D32).
inline uint32_t otat(uint32_t amode, uint32_t tm = 0, uint32_t dbw = 1, bool super = false, bool program = false) {
    return amode | tm << reg::kAtTmShift | dbw << reg::kAtDbwShift | (super ? reg::kAtSup : 0) |
           (program ? reg::kAtPgm : 0);
}
// Attribute bits of a slave image: space (AS 0 A16, 1 A24, 2 A32, 4 A64), all four access kinds.
inline uint32_t any_access(uint32_t as) {
    return as << reg::kAsShift | reg::kAtSupr | reg::kAtNpriv | reg::kAtProgram | reg::kAtData;
}

class ChipTest : public ::testing::Test {
protected:
    platform::VirtualClock clock;
    Chassis chassis;

    void build(ChassisOptions options = {}) {
        options.extra += test_memories();
        chassis = build_row_chassis(clock, options);
    }
    void SetUp() override { build(); }

    Machine& machine() { return *chassis.machine; }
    Tsi148Chip& chip() { return chassis.chip(); }
    vme::Backplane& bus() { return chassis.bus(); }
    vme::MemoryBoard& memory(std::string_view name) { return *chassis.memory(name); }

    uint32_t config(uint32_t off) {
        machine().ports().out(kCf8, 4, 0x80000000u | kChipSlot << 11 | (off & 0xFC));
        return machine().ports().in(kCfc, 4);
    }
    void set_config(uint32_t off, uint32_t value) {
        machine().ports().out(kCf8, 4, 0x80000000u | kChipSlot << 11 | (off & 0xFC));
        machine().ports().out(kCfc, 4, value);
    }
    // The register block through BAR0 (64-bit memory) as the firmware placed it.
    uint64_t base() { return (uint64_t{config(0x14)} << 32 | config(0x10)) & ~0xFFFull; }
    // Raw PCI accesses of the block, and register values (bytes reversed).
    uint64_t raw(uint32_t off, unsigned size = 4) { return machine().memory().read(base() + off, size); }
    void set_raw(uint32_t off, unsigned size, uint64_t value) { machine().memory().write(base() + off, size, value); }
    uint32_t r(uint32_t off) { return __builtin_bswap32(static_cast<uint32_t>(raw(off))); }
    void w(uint32_t off, uint32_t value) { set_raw(off, 4, __builtin_bswap32(value)); }
    void enable_bus_master() { set_config(reg::PCFS_CSR, (config(reg::PCFS_CSR) & 0xFFFF) | 0x7); }

    // Outbound window n: PCI [pci, pci + size) onto VME at `vme` with OTAT `otat` (EN added).
    void outbound(unsigned n, uint64_t pci, uint64_t size, uint64_t vme, uint32_t otat) {
        const uint64_t end = pci + size - 1;
        const uint64_t offset = vme - pci;
        w(reg::outbound(n, reg::kOtsau), static_cast<uint32_t>(pci >> 32));
        w(reg::outbound(n, reg::kOtsal), static_cast<uint32_t>(pci));
        w(reg::outbound(n, reg::kOteau), static_cast<uint32_t>(end >> 32));
        w(reg::outbound(n, reg::kOteal), static_cast<uint32_t>(end));
        w(reg::outbound(n, reg::kOtofu), static_cast<uint32_t>(offset >> 32));
        w(reg::outbound(n, reg::kOtofl), static_cast<uint32_t>(offset));
        w(reg::outbound(n, reg::kOtat), otat | reg::kOtatEn);
    }
    // Inbound window n: VME [vme, vme + size) of address space `as` onto PCI at `pci`.
    void inbound(unsigned n, uint64_t vme, uint64_t size, uint64_t pci, uint32_t itat) {
        const uint64_t end = vme + size - 1;
        const uint64_t offset = pci - vme;
        w(reg::inbound(n, reg::kItsau), static_cast<uint32_t>(vme >> 32));
        w(reg::inbound(n, reg::kItsal), static_cast<uint32_t>(vme));
        w(reg::inbound(n, reg::kIteau), static_cast<uint32_t>(end >> 32));
        w(reg::inbound(n, reg::kIteal), static_cast<uint32_t>(end));
        w(reg::inbound(n, reg::kItofu), static_cast<uint32_t>(offset >> 32));
        w(reg::inbound(n, reg::kItofl), static_cast<uint32_t>(offset));
        w(reg::inbound(n, reg::kItat), itat | reg::kItatEn);
    }
    uint64_t pci_read(uint64_t address, unsigned size) { return machine().memory().read(address, size); }
    void pci_write(uint64_t address, unsigned size, uint64_t value) { machine().memory().write(address, size, value); }

    const vme::LogEntry& last_cycle() {
        log_ = bus().log();
        EXPECT_FALSE(log_.empty());
        return log_.back();
    }

private:
    std::vector<vme::LogEntry> log_;
};

}  // namespace tarnwick::sim::tsi148::testing
