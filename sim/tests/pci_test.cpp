#include <gtest/gtest.h>

#include "sim/tests/test_machines.h"

namespace tarnwick::sim {
namespace {

using testing::kTwoBusMachine;
using testing::machine_from;

constexpr uint32_t kCf8 = 0xCF8;
constexpr uint32_t kCfc = 0xCFC;

// Bit 31 enables the access, then come bus, device, function and the dword-aligned offset. Bus 0,
// device 3, function 0, offset 3Dh gives 8000183Ch. Only the offset is masked, so a device above
// 31 or a function above 7 would spill into the next field.
uint32_t cf8_address(uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off) {
    return 0x80000000u | (bus << 16) | (dev << 11) | (fn << 8) | (off & 0xFC);
}

// The address must be latched first, since the data port answers for whatever the latch selects.
// The two low offset bits dropped from the latch pick the byte within the data port: offset 3Dh is
// read at port CFDh.
uint32_t mech1_read(Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off, unsigned size) {
    m.ports().out(kCf8, 4, cf8_address(bus, dev, fn, off));
    return m.ports().in(kCfc + (off & 3), size);
}

void mech1_write(Machine& m, uint32_t bus, uint32_t dev, uint32_t fn, uint32_t off, unsigned size, uint32_t v) {
    m.ports().out(kCf8, 4, cf8_address(bus, dev, fn, off));
    m.ports().out(kCfc + (off & 3), size, v);
}

// Drops the result code, so a failed read is not reported here; tests about missing devices or
// buses call config_read themselves.
uint32_t direct_read(Machine& m, hal::PciLocation at, uint32_t off, unsigned size) {
    uint32_t v = 0;
    m.pci().config_read(at, off, size, v);
    return v;
}

TEST(PciConfig, MechanismOneAndDirectAccessAgreeOnEveryHeaderByte) {
    auto m = machine_from(kTwoBusMachine);
    const hal::PciLocation places[] = {{0, 0, 0}, {0, 3, 0}, {0, 8, 0}, {1, 2, 0}};
    for (const auto& at : places) {
        for (uint32_t off = 0; off < 0x40; ++off) {
            for (unsigned size : {1u, 2u, 4u}) {
                // Aligned accesses stay within one dword, so they do not run past the four data
                // ports.
                if (off % size) continue;
                EXPECT_EQ(mech1_read(*m, at.bus, at.device, at.function, off, size), direct_read(*m, at, off, size))
                    << "bus " << at.bus << " dev " << at.device << " off " << off << " size " << size;
            }
        }
    }
    EXPECT_EQ(direct_read(*m, {0, 3, 0}, 0, 4), 0x56781234u);
    EXPECT_EQ(direct_read(*m, {1, 2, 0}, 0, 4), 0x000010E3u);
    EXPECT_EQ(direct_read(*m, {0, 3, 0}, 8, 4), 0x02000002u);  // class 020000, revision 2
}

TEST(PciConfig, EmptySlotsUnknownBusesAndDisabledLatchReadAllOnes) {
    auto m = machine_from(kTwoBusMachine);
    EXPECT_EQ(mech1_read(*m, 0, 5, 0, 0, 4), 0xFFFFFFFFu);  // empty slot
    EXPECT_EQ(mech1_read(*m, 7, 0, 0, 0, 4), 0xFFFFFFFFu);  // no such bus
    uint32_t v = 0;
    // The ports give all ones in both cases; the direct interface tells an empty slot from a
    // missing bus.
    EXPECT_EQ(m->pci().config_read({0, 5, 0}, 0, 4, v), hal::PciConfigResult::no_device);
    EXPECT_EQ(m->pci().config_read({7, 0, 0}, 0, 4, v), hal::PciConfigResult::no_bus);
    // With the enable bit clear the data port answers nothing.
    m->ports().out(kCf8, 4, cf8_address(0, 3, 0, 0) & 0x7FFFFFFFu);
    EXPECT_EQ(m->ports().in(kCfc, 4), 0xFFFFFFFFu);
    // The latch reads back what was written (reserved low bits clear).
    m->ports().out(kCf8, 4, 0x80001807u);
    EXPECT_EQ(m->ports().in(kCf8, 4), 0x80001804u);
}

TEST(PciConfig, BarSizingByWritingAllOnes) {
    auto m = machine_from(kTwoBusMachine);
    struct Case {
        uint32_t offset;
        uint32_t expect;
    } cases[] = {
        {0x10, 0xFFFFF000u},  // 4 KB memory
        {0x14, 0xFFFFFFE1u},  // 32 bytes of I/O
        {0x18, 0xFFF0000Cu},  // 1 MB 64-bit prefetchable memory, low half
        {0x1C, 0xFFFFFFFFu},  // its high half
        {0x20, 0x00000000u},  // not implemented
        {0x24, 0x00000000u},
    };
    for (const auto& c : cases) {
        // The address is saved and put back because sizing overwrites it. The size is the two's
        // complement of the result without its type bits: FFFFF000h gives 1000h, and FFFFFFE1h,
        // less the I/O bits, gives 20h.
        const uint32_t before = mech1_read(*m, 0, 3, 0, c.offset, 4);
        mech1_write(*m, 0, 3, 0, c.offset, 4, 0xFFFFFFFFu);
        EXPECT_EQ(mech1_read(*m, 0, 3, 0, c.offset, 4), c.expect) << std::hex << c.offset;
        mech1_write(*m, 0, 3, 0, c.offset, 4, before);
        EXPECT_EQ(mech1_read(*m, 0, 3, 0, c.offset, 4), before);
    }
    // Low bits below the size are not writable; type bits stay.
    mech1_write(*m, 0, 3, 0, 0x10, 4, 0xE0000ABCu);
    EXPECT_EQ(mech1_read(*m, 0, 3, 0, 0x10, 4), 0xE0000000u);
}

TEST(PciConfig, StatusBitsClearOnlyWhenWrittenWithOne) {
    auto m = machine_from(kTwoBusMachine);
    auto* dev = dynamic_cast<PciHeader*>(m->find_device("nic"));
    ASSERT_NE(dev, nullptr);
    dev->set_status(pci::kStatusReceivedMasterAbort | pci::kStatusSignalledSerr);
    const uint32_t status = mech1_read(*m, 0, 3, 0, 6, 2);
    EXPECT_EQ(status & pci::kStatusLatched, pci::kStatusReceivedMasterAbort | pci::kStatusSignalledSerr);
    // Writing the command register with a dword write of zeros in the status
    // half clears nothing.
    const uint32_t cmd = mech1_read(*m, 0, 3, 0, 4, 2);
    mech1_write(*m, 0, 3, 0, 4, 4, cmd);
    EXPECT_EQ(mech1_read(*m, 0, 3, 0, 6, 2) & pci::kStatusLatched, status & pci::kStatusLatched);
    mech1_write(*m, 0, 3, 0, 6, 2, pci::kStatusReceivedMasterAbort);
    EXPECT_EQ(mech1_read(*m, 0, 3, 0, 6, 2) & pci::kStatusLatched, pci::kStatusSignalledSerr);
    // Read-only bits (DEVSEL timing) survive a write of ones.
    mech1_write(*m, 0, 3, 0, 6, 2, 0xFFFF);
    // The write also clears the latched SERR bit that was left, so only 0200h, in the read-only
    // DEVSEL field, remains.
    EXPECT_EQ(mech1_read(*m, 0, 3, 0, 6, 2), 0x0200u);
}

TEST(PciDecode, CommandRegisterSwitchesEachBarKindOnAndOff) {
    auto m = machine_from(kTwoBusMachine);
    const hal::PciLocation nic{0, 3, 0};
    const uint64_t mem = direct_read(*m, nic, 0x10, 4) & ~0xFu;
    const uint32_t io = direct_read(*m, nic, 0x14, 4) & ~3u;
    ASSERT_NE(mem, 0u);
    ASSERT_NE(io, 0u);
    // Firmware enabled both: writes reach the device's storage.
    m->memory().write(mem + 8, 4, 0xCAFEF00Du);
    m->ports().out(io + 4, 2, 0xBEEF);
    EXPECT_EQ(m->memory().read(mem + 8, 4), 0xCAFEF00Du);
    EXPECT_EQ(m->ports().in(io + 4, 2), 0xBEEFu);

    const uint32_t cmd = direct_read(*m, nic, 4, 2);
    struct Case {
        uint16_t command;
        bool memory;
        bool io;
    } cases[] = {{0, false, false},
                 {pci::kCommandMemory, true, false},
                 {pci::kCommandIo, false, true},
                 {pci::kCommandIo | pci::kCommandMemory, true, true}};
    for (const auto& c : cases) {
        m->pci().config_write(nic, 4, 2, (cmd & ~3u) | c.command);
        EXPECT_EQ(m->memory().read(mem + 8, 4), c.memory ? 0xCAFEF00Du : 0xFFFFFFFFu) << c.command;
        EXPECT_EQ(m->ports().in(io + 4, 2), c.io ? 0xBEEFu : 0xFFFFu) << c.command;
    }
}

TEST(PciDecode, MovingABarMovesWhereAMappingLands) {
    auto m = machine_from(kTwoBusMachine);
    const hal::PciLocation nic{0, 3, 0};
    const uint32_t old_base = direct_read(*m, nic, 0x10, 4) & ~0xFu;
    // The mapping is bound to the address, not to the device found there, so it must notice when
    // the BAR moves away.
    auto view = m->memory().map(old_base, 0x1000);
    ASSERT_NE(view, nullptr);
    view->write(0x10, 4, 0x11223344u);
    EXPECT_EQ(view->read(0x10, 4), 0x11223344u);
    m->pci().config_write(nic, 0x10, 4, 0xE8000000u);
    // The old address answers nothing now; the new one reaches the device.
    EXPECT_EQ(view->read(0x10, 4), 0xFFFFFFFFu);
    EXPECT_EQ(m->memory().read(0xE8000010u, 4), 0x11223344u);
    EXPECT_GT(m->address_map().unclaimed_accesses(), 0u);
}

TEST(PciBridge, ForwardsOnlyThroughItsEnabledWindows) {
    auto m = machine_from(kTwoBusMachine);
    const hal::PciLocation bridge{0, 8, 0}, behind{1, 2, 0};
    EXPECT_EQ(direct_read(*m, bridge, 0x18, 4) & 0xFFFFFF, 0x010100u);  // primary 0, secondary 1, subordinate 1
    const uint32_t bar = direct_read(*m, behind, 0x10, 4) & ~0xFu;
    const uint32_t window = direct_read(*m, bridge, 0x20, 4);
    // The window registers hold address bits 31-20 in bits 15-4, so a base and limit of E000h mean
    // E0000000h to E00FFFFFh: the limit includes its whole last megabyte.
    const uint64_t wbase = static_cast<uint64_t>(window & 0xFFF0) << 16;
    const uint64_t wlimit = (static_cast<uint64_t>(window >> 16 & 0xFFF0) << 16) | 0xFFFFF;
    EXPECT_GE(bar, wbase);
    EXPECT_LE(bar + 0x10000 - 1, wlimit);

    m->memory().write(bar, 4, 0x5A5A5A5Au);
    EXPECT_EQ(m->memory().read(bar, 4), 0x5A5A5A5Au);
    // Bridge memory enable off: nothing behind it answers.
    const uint32_t cmd = direct_read(*m, bridge, 4, 2);
    m->pci().config_write(bridge, 4, 2, cmd & ~pci::kCommandMemory);
    EXPECT_EQ(m->memory().read(bar, 4), 0xFFFFFFFFu);
    m->pci().config_write(bridge, 4, 2, cmd);
    // A window that no longer covers the BAR hides it too.
    m->pci().config_write(bridge, 0x20, 4, 0xEFF0EFF0u);
    EXPECT_EQ(m->memory().read(bar, 4), 0xFFFFFFFFu);
    m->pci().config_write(bridge, 0x20, 4, window);
    EXPECT_EQ(m->memory().read(bar, 4), 0x5A5A5A5Au);
    // Renumbering the secondary bus moves the configuration space with it.
    m->pci().config_write(bridge, 0x19, 1, 2);
    // The subordinate number has to follow the secondary one, as a bridge forwards the bus numbers
    // from secondary through subordinate.
    m->pci().config_write(bridge, 0x1A, 1, 2);
    EXPECT_EQ(direct_read(*m, {2, 2, 0}, 0, 2), 0x10E3u);
    uint32_t v = 0;
    EXPECT_EQ(m->pci().config_read({1, 2, 0}, 0, 2, v), hal::PciConfigResult::no_bus);
}

TEST(PciFirmware, AssignsAlignedDisjointBarsInsideTheWindowsAndRoutesPins) {
    auto m = machine_from(kTwoBusMachine);
    struct Bar {
        hal::PciLocation at;
        uint32_t offset;
        uint64_t size;
        bool io;
    } bars[] = {{{0, 3, 0}, 0x10, 0x1000, false},
                {{0, 3, 0}, 0x14, 0x20, true},
                {{0, 3, 0}, 0x18, 0x100000, false},
                {{1, 2, 0}, 0x10, 0x10000, false}};
    std::vector<hal::AddressRange> seen;
    for (const auto& b : bars) {
        uint64_t base = direct_read(*m, b.at, b.offset, 4) & (b.io ? ~3u : ~0xFu);
        // The 1 MB BAR is the 64-bit one, so its upper address half is in the next register.
        if (b.size == 0x100000) base |= static_cast<uint64_t>(direct_read(*m, b.at, b.offset + 4, 4)) << 32;
        const auto& window = b.io ? m->pci_windows().io : m->pci_windows().memory;
        EXPECT_TRUE(window.contains(hal::AddressRange{base, b.size})) << std::hex << base;
        EXPECT_EQ(base % b.size, 0u);
        for (const auto& s : seen) EXPECT_FALSE(s.overlaps(hal::AddressRange{base, b.size}));
        seen.push_back({base, b.size});
    }
    // INTA of device 3 reaches line pci_irqs[(3 + 1 - 1) % 4] = 5.
    EXPECT_EQ(direct_read(*m, {0, 3, 0}, 0x3C, 1), 5u);
    EXPECT_EQ(direct_read(*m, {0, 3, 0}, 0x3D, 1), 1u);
}

TEST(PciInterrupt, PinDrivesItsLineUnlessDisabledInTheCommandRegister) {
    auto m = machine_from(kTwoBusMachine);
    auto* dev = dynamic_cast<PciHeader*>(m->find_device("nic"));
    ASSERT_NE(dev, nullptr);
    const hal::PciLocation nic{0, 3, 0};
    dev->set_interrupt(true);
    EXPECT_TRUE(m->interrupts().asserted(5));
    EXPECT_EQ(direct_read(*m, nic, 6, 2) & 0x8, 0x8u);  // interrupt status
    const uint32_t cmd = direct_read(*m, nic, 4, 2);
    // Bit 10 of the command register is interrupt disable. It holds back the line but not the
    // status bit, which goes on showing the device's request.
    m->pci().config_write(nic, 4, 2, cmd | 0x400);
    EXPECT_FALSE(m->interrupts().asserted(5));
    EXPECT_EQ(direct_read(*m, nic, 6, 2) & 0x8, 0x8u);
    // The request was not withdrawn, so clearing the disable bit raises the line again without
    // another set_interrupt call.
    m->pci().config_write(nic, 4, 2, cmd);
    EXPECT_TRUE(m->interrupts().asserted(5));
    dev->set_interrupt(false);
    EXPECT_FALSE(m->interrupts().asserted(5));
}

}  // namespace
}  // namespace tarnwick::sim
