#include <gtest/gtest.h>

#include <cstdio>

#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "sim/tests/test_machines.h"

namespace tarnwick::hal {
namespace {

using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NO_SUCH_DEVICE;
using platform::STATUS_SUCCESS;
using sim::testing::kTwoBusMachine;
using sim::testing::machine_from;

// Device 3, function 0; the bus is passed separately, so the same slot value also serves for buses
// that do not exist.
constexpr uint32_t kNic = PciSlotNumber{3, 0}.value();

// Reads a dword by configuration mechanism one: the address goes to port 0xCF8 and the data comes
// from 0xCFC. Bus 1, device 2, offset 0x10 gives 0x80011010. The function bits stay 0, and off has
// to be a multiple of 4.
uint32_t cf8_read(Machine& m, uint32_t bus, uint32_t dev, uint32_t off) {
    m.ports().out(0xCF8, 4, 0x80000000u | (bus << 16) | (dev << 11) | off);
    return m.ports().in(0xCFC, 4);
}

// A machine, its resource map in an in-memory registry, and its HAL.
struct Fixture {
    // Member order matters: map refers to registry, so registry comes first, and hal is last so
    // that it is destroyed while the objects it was given still exist.
    std::unique_ptr<sim::Machine> machine;
    platform::InterruptVectors vectors;
    platform::Registry registry;
    ResourceMap map{registry};
    std::unique_ptr<Hal> hal;
    explicit Fixture(const std::string& text = kTwoBusMachine) : machine(machine_from(text)) {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(map.publish_machine(*machine), platform::STATUS_SUCCESS);
        // With a map passed in, slot assignment looks for claims in the registry and not in the
        // machine's own list.
        hal = std::make_unique<Hal>(*machine, vectors, &map);
    }
};

TEST(HalConfig, BusDataAgreesWithMechanismOneAtAnyOffsetAndLength) {
    Fixture f;
    for (uint32_t bus : {0u, 1u}) {
        const uint32_t dev = bus == 0 ? 3 : 2;
        std::vector<uint8_t> all(256);
        ASSERT_EQ(
            f.hal->get_bus_data_by_offset(BusDataType::pci_configuration, bus, PciSlotNumber{dev, 0}.value(), all, 0),
            256u);
        for (uint32_t off = 0; off < 256; off += 4) {
            const uint32_t w = cf8_read(*f.machine, bus, dev, off);
            for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(all[off + i], static_cast<uint8_t>(w >> (8 * i))) << off + i;
        }
        // An unaligned piece, and one clipped at the end of the header.
        std::vector<uint8_t> piece(5);
        ASSERT_EQ(
            f.hal->get_bus_data_by_offset(BusDataType::pci_configuration, bus, PciSlotNumber{dev, 0}.value(), piece, 2),
            5u);
        EXPECT_EQ(piece, std::vector<uint8_t>(all.begin() + 2, all.begin() + 7));
        std::vector<uint8_t> tail(16);
        EXPECT_EQ(f.hal->get_bus_data_by_offset(BusDataType::pci_configuration, bus, PciSlotNumber{dev, 0}.value(),
                                                tail, 250),
                  6u);
    }
}

TEST(HalConfig, AbsentDevicesAndBusesGetTheNoDeviceAnswers) {
    Fixture f;
    std::vector<uint8_t> buf(8, 0);
    struct Case {
        BusDataType type;
        uint32_t bus;
        uint32_t slot;
        size_t length;
        uint32_t offset;
        uint32_t expect;
    } cases[] = {
        {BusDataType::pci_configuration, 0, PciSlotNumber{9, 0}.value(), 8, 0, 2},  // empty slot
        {BusDataType::pci_configuration, 0, PciSlotNumber{3, 1}.value(), 8, 0, 2},  // absent function
        {BusDataType::pci_configuration, 0, PciSlotNumber{9, 0}.value(), 1, 0, 0},  // no room for the answer
        {BusDataType::pci_configuration, 5, kNic, 8, 0, 0},                         // no such bus
        {BusDataType::pci_configuration, 0, kNic, 8, 256, 0},                       // past the header
        {BusDataType::cmos, 0, kNic, 8, 0, 0},                                      // not PCI
    };
    for (const auto& c : cases) {
        std::fill(buf.begin(), buf.end(), 0);
        EXPECT_EQ(f.hal->get_bus_data_by_offset(c.type, c.bus, c.slot, std::span(buf).first(c.length), c.offset),
                  c.expect);
        if (c.expect == 2) {
            EXPECT_EQ(buf[0], 0xFF);
            EXPECT_EQ(buf[1], 0xFF);
        }
    }
    const uint8_t cmd[2] = {0x06, 0x00};
    EXPECT_EQ(f.hal->set_bus_data_by_offset(BusDataType::pci_configuration, 0, PciSlotNumber{9, 0}.value(), cmd, 4),
              0u);
    EXPECT_EQ(f.hal->set_bus_data_by_offset(BusDataType::pci_configuration, 5, kNic, cmd, 4), 0u);
    EXPECT_EQ(f.hal->set_bus_data_by_offset(BusDataType::pci_configuration, 0, kNic, cmd, 4), 2u);
    EXPECT_EQ(cf8_read(*f.machine, 0, 3, 4) & 0xFFFF, 0x0006u);
    EXPECT_EQ(f.hal->read_pci_config32(0, PciSlotNumber{3, 0}, 0), 0x56781234u);
    EXPECT_FALSE(f.hal->read_pci_config32(0, PciSlotNumber{9, 0}, 0).has_value());
}

// Results are expected in order of bus, then device. Device 8 is a bridge (header type 1), and
// finding 1:2:0 shows that the scan goes on to the bus behind it.
TEST(HalConfig, EnumerationFindsEveryFunctionBehindEveryBridge) {
    Fixture f;
    const auto found = f.hal->enumerate_pci();
    // Has to be an ASSERT, as the checks below index into the vector.
    ASSERT_EQ(found.size(), 4u);
    const PciLocation where[] = {{0, 0, 0}, {0, 3, 0}, {0, 8, 0}, {1, 2, 0}};
    for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].location, where[i]) << i;
    EXPECT_EQ(found[1].vendor, 0x1234);
    EXPECT_EQ(found[1].device, 0x5678);
    EXPECT_EQ(found[1].revision, 2);
    EXPECT_EQ(found[1].class_code, 0x020000u);
    EXPECT_EQ(found[2].header_type, 1);
    EXPECT_EQ(found[3].vendor, 0x10E3);
}

// Function 2 exists in both runs; just the multi-function flag of function 0 differs. Function 1
// is missing, so with the flag set the scan also has to carry on past a gap.
TEST(HalConfig, EnumerationLooksAtFurtherFunctionsOnlyOfMultiFunctionDevices) {
    const char* text = R"(
[machine]
[device f0]
kind = pci-device
slot = 6
vendor = 0x1111
multi_function = %s
[device f2]
kind = pci-device
slot = 6
function = 2
vendor = 0x2222
)";
    for (const char* multi : {"yes", "no"}) {
        char buf[512];
        // The description has one %s, filled with the flag's value.
        std::snprintf(buf, sizeof buf, text, multi);
        Fixture f(buf);
        const auto found = f.hal->enumerate_pci();
        ASSERT_EQ(found.size(), std::string(multi) == "yes" ? 2u : 1u) << multi;
        EXPECT_EQ(found[0].location, (PciLocation{0, 6, 0}));
        if (found.size() == 2) {
            EXPECT_EQ(found[1].location, (PciLocation{0, 6, 2}));
        }
    }
}

// The dword at offset 4 holds the command register in its low half and the status register in the
// high half, which is masked off. Bus 0, function 0 is assumed.
uint32_t command_of(Fixture& f, uint32_t dev) { return cf8_read(*f.machine, 0, dev, 4) & 0xFFFF; }

TEST(HalSlotResources, KeepsFreeFirmwareAddressesAndReportsBarsThenTheInterrupt) {
    Fixture f;
    // The firmware addresses are read before the call, since they are what the assignment should
    // keep. Memory BARs carry four type bits and I/O BARs two, hence the different masks.
    const uint32_t bar0 = cf8_read(*f.machine, 0, 3, 0x10) & ~0xFu;
    const uint32_t bar1 = cf8_read(*f.machine, 0, 3, 0x14) & ~3u;
    const uint32_t bar2 = cf8_read(*f.machine, 0, 3, 0x18) & ~0xFu;
    ResourceList list;
    ASSERT_EQ(f.hal->assign_slot_resources({"OtherDrivers", "Tarnwick"}, InterfaceType::pci, 0, kNic, list),
              STATUS_SUCCESS);
    ASSERT_EQ(list.lists.size(), 1u);
    const auto& full = list.lists[0];
    EXPECT_EQ(full.interface_type, InterfaceType::pci);
    EXPECT_EQ(full.bus_number, 0);
    const std::vector<PartialDescriptor> expect{
        PartialDescriptor::memory(bar0, 0x1000, ShareDisposition::device_exclusive),
        PartialDescriptor::port(bar1, 0x20, ShareDisposition::device_exclusive),
        PartialDescriptor::memory(bar2, 0x100000, ShareDisposition::device_exclusive, kMemoryPrefetchable),
        PartialDescriptor::interrupt(5, 5, 1, ShareDisposition::shared, kInterruptLevelSensitive),
    };
    EXPECT_EQ(full.partials, expect);
    // The device has BARs of both kinds, so both decoding bits have to be on.
    EXPECT_EQ(command_of(f, 3) & 3, 3u);
}

// Uses one device that fits and one that does not: the I/O window 0x1000-0x100F has 16 ports, too
// few for a BAR of 64.
TEST(HalSlotResources, AssignsUnplacedBarsAndEnablesOnlyTheKindsItAssigned) {
    const std::string text = R"(
[machine]
pci_memory = 0xE0000000-0xEFFFFFFF
pci_io = 0x1000-0x100F
[device memonly]
kind = pci-device
slot = 4
vendor = 0x1111
bar0 = mem32:64K
bar2 = mem64:1M:prefetch
[device withio]
kind = pci-device
slot = 5
vendor = 0x2222
bar0 = mem32:4K
bar1 = io:64
)";
    Fixture f(text);
    // Firmware could not place the I/O BAR (the window is too small) and so
    // left I/O decoding off.
    EXPECT_EQ(command_of(f, 5) & 1, 0u);
    // Take the memory-only device back to power-on state.
    f.machine->pci().config_write({0, 4, 0}, 4, 2, 0);
    // Address 0 makes the assignment search for a place instead of keeping the old one. The
    // firmware entry still in the map is no obstacle, because a function's own entry is skipped.
    // Offset 0x1C is the high half of the 64-bit BAR at 0x18.
    for (uint32_t off : {0x10u, 0x18u, 0x1Cu}) f.machine->pci().config_write({0, 4, 0}, off, 4, 0);
    ResourceList list;
    ASSERT_EQ(f.hal->assign_slot_resources({"OtherDrivers", "Tarnwick"}, InterfaceType::pci, 0,
                                           PciSlotNumber{4, 0}.value(), list),
              STATUS_SUCCESS);
    const uint32_t bar = cf8_read(*f.machine, 0, 4, 0x10);
    EXPECT_NE(bar, 0u);
    // A BAR is aligned to its own size, here 64 KiB.
    EXPECT_EQ(bar % 0x10000, 0u);
    EXPECT_TRUE(f.machine->pci_windows().memory.contains(AddressRange{bar, 0x10000}));
    EXPECT_EQ(command_of(f, 4) & 3, 2u);  // memory on, I/O never
    // The 64-bit BAR: low half aligned with its type bits, high half 0.
    const uint32_t lo = cf8_read(*f.machine, 0, 4, 0x18);
    // 0xC is the prefetchable bit (8) plus the 64-bit type (4); writing the address must not lose
    // them.
    EXPECT_EQ(lo & 0xF, 0xCu);
    EXPECT_EQ((lo & ~0xFu) % 0x100000, 0u);
    EXPECT_EQ(cf8_read(*f.machine, 0, 4, 0x1C), 0u);
    // One descriptor per BAR, not per register: the 64-bit BAR takes two registers but gives one
    // entry. No interrupt is listed for this device.
    ASSERT_EQ(list.lists[0].partials.size(), 2u);
    EXPECT_EQ(list.lists[0].partials[1],
              PartialDescriptor::memory(lo & ~0xFu, 0x100000, ShareDisposition::device_exclusive, kMemoryPrefetchable));
    // The second BAR has to avoid the range just given to the first. The extra parentheses keep
    // the commas inside the braces from splitting the macro's arguments.
    EXPECT_FALSE((AddressRange{bar, 0x10000}.overlaps({lo & ~0xFu, 0x100000})));
    // The new BAR is decoded where the list says.
    f.machine->memory().write(bar + 4, 4, 0xABCD1234u);
    // Written through the register's address and read through the list's, so it passes if both
    // name the same decoded memory.
    EXPECT_EQ(f.machine->memory().read(list.lists[0].partials[0].start + 4, 4), 0xABCD1234u);

    // The I/O BAR cannot be placed: the call fails and turns nothing on.
    const uint32_t before = command_of(f, 5);
    // The memory BAR comes first and has room; the I/O BAR then fails the whole call. Decoding was
    // switched off for sizing, so the unchanged command value below shows that it was restored.
    EXPECT_EQ(f.hal->assign_slot_resources({"OtherDrivers", "Tarnwick"}, InterfaceType::pci, 0,
                                           PciSlotNumber{5, 0}.value(), list),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(command_of(f, 5), before);
    EXPECT_EQ(command_of(f, 5) & 1, 0u);
}

TEST(HalSlotResources, MovesABarThatAnotherDriverClaimed) {
    Fixture f;
    auto& map = f.map;
    auto& hal = *f.hal;
    const uint32_t bar0 = cf8_read(*f.machine, 0, 3, 0x10) & ~0xFu;
    ResourceList other;
    other.lists.push_back(
        FullDescriptor{InterfaceType::internal,
                       0,
                       1,
                       1,
                       {PartialDescriptor::memory(bar0, 0x1000, ShareDisposition::driver_exclusive)}});
    ASSERT_EQ(map.report_driver("OtherDrivers", "Someone", other), STATUS_SUCCESS);
    ResourceList list;
    ASSERT_EQ(hal.assign_slot_resources({"OtherDrivers", "Tarnwick"}, InterfaceType::pci, 0, kNic, list),
              STATUS_SUCCESS);
    const uint64_t moved = list.lists[0].partials[0].start;
    EXPECT_NE(moved, bar0);
    EXPECT_EQ(cf8_read(*f.machine, 0, 3, 0x10) & ~0xFu, moved);
    // No other claim overlaps any assigned range.
    for (const auto& e : map.entries()) {
        if (e.key == "OtherDrivers\\Tarnwick" || e.key == kPhysicalMemoryKey) continue;
        for (const auto& fd : e.list.lists) {
            for (const auto& p : fd.partials) {
                if (p.type != ResourceType::memory) continue;
                for (const auto& mine : list.lists[0].partials) {
                    if (mine.type != ResourceType::memory) continue;
                    EXPECT_FALSE((AddressRange{p.start, p.length}.overlaps({mine.start, mine.length})))
                        << e.key << " " << e.value;
                }
            }
        }
    }
}

// An empty owner is enough, because these calls return before the owner is looked at. A missing
// device and a missing bus give different status codes.
TEST(HalSlotResources, RefusesWhatIsNotAPciFunction) {
    Fixture f;
    ResourceList list;
    EXPECT_EQ(f.hal->assign_slot_resources({}, InterfaceType::pci, 0, PciSlotNumber{9, 0}.value(), list),
              STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(f.hal->assign_slot_resources({}, InterfaceType::pci, 6, kNic, list), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(f.hal->assign_slot_resources({}, InterfaceType::isa, 0, kNic, list), STATUS_INVALID_PARAMETER);
}

// Addresses pass through unchanged if they fit the bus. Port 0x10000 is the first past the 64K of
// I/O space, and 0x100000000 is too large for ISA memory but not for the internal bus. ISA is
// accepted on bus 0 and not on bus 1, and PCI bus 3 does not exist in this machine.
TEST(HalTranslate, OneToOneOnPcBusesWithinEachSpace) {
    Fixture f;
    struct Case {
        InterfaceType type;
        uint32_t bus;
        uint64_t address;
        AddressSpace space;
        bool ok;
    } cases[] = {
        {InterfaceType::isa, 0, 0x30, AddressSpace::io, true},
        {InterfaceType::isa, 0, 0x10000, AddressSpace::io, false},
        {InterfaceType::isa, 0, 0xE0000, AddressSpace::memory, true},
        {InterfaceType::isa, 0, 0x100000000ull, AddressSpace::memory, false},
        {InterfaceType::isa, 1, 0x30, AddressSpace::io, false},
        {InterfaceType::internal, 0, 0x100000000ull, AddressSpace::memory, true},
        {InterfaceType::pci, 1, 0xE0000000u, AddressSpace::memory, true},
        {InterfaceType::pci, 3, 0xE0000000u, AddressSpace::memory, false},
        {InterfaceType::vme, 0, 0x1000, AddressSpace::memory, false},
        {InterfaceType::undefined, 0, 0x1000, AddressSpace::memory, false},
    };
    for (const auto& c : cases) {
        // The space is passed by reference and may be changed by the call, so a copy keeps the
        // expected value intact.
        AddressSpace space = c.space;
        // A marker value, which shows below that a failed translation leaves the output alone.
        uint64_t out = 0xDEAD;
        EXPECT_EQ(f.hal->translate_bus_address(c.type, c.bus, c.address, space, out), c.ok)
            << static_cast<int>(c.type) << " " << std::hex << c.address;
        if (c.ok) {
            EXPECT_EQ(out, c.address);
            EXPECT_EQ(space, c.space);
        } else {
            EXPECT_EQ(out, 0xDEADu);
        }
    }
}

TEST(HalInterruptVector, LinesGiveVectorIrqlAndAffinity) {
    Fixture f;
    struct Case {
        InterfaceType type;
        uint32_t bus;
        uint32_t level;
        uint32_t vector;
        platform::KIRQL irql;
    } cases[] = {
        {InterfaceType::isa, 0, 10, 0x3A, 16}, {InterfaceType::internal, 0, 9, 0x39, 17},
        {InterfaceType::pci, 0, 5, 0x35, 21},  {InterfaceType::isa, 0, 24, 0, 0},     // the machine has 24 lines
        {InterfaceType::isa, 1, 10, 0, 0},     {InterfaceType::pci, 1, 9, 0x39, 17},  // behind the bridge
        {InterfaceType::pci, 4, 9, 0, 0},                                             // no such bus
        {InterfaceType::vme, 0, 3, 0, 0},
    };
    for (const auto& c : cases) {
        platform::KIRQL irql = 0;
        uint32_t affinity = 0;
        EXPECT_EQ(f.hal->get_interrupt_vector(c.type, c.bus, c.level, c.level, irql, affinity), c.vector);
        EXPECT_EQ(irql, c.irql);
        EXPECT_EQ(affinity, c.vector ? 1u : 0u);
    }
}

}  // namespace
}  // namespace tarnwick::hal
