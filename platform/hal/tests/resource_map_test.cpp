#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/hal/hal.h"
#include "platform/hal/resource_map.h"
#include "sim/tests/test_machines.h"

namespace tarnwick::hal {
namespace {

using sim::testing::kTwoBusMachine;
using sim::testing::machine_from;

TEST(ResourceList, EncodesTheRegistryLayout) {
    ResourceList empty;
    empty.lists.push_back(FullDescriptor{InterfaceType::internal, 0, 1, 1, {}});
    EXPECT_EQ(encode(empty).size(), 36u);

    ResourceList list;
    FullDescriptor pci{InterfaceType::pci, 2, 1, 1, {}};
    pci.partials.push_back(
        PartialDescriptor::memory(0x1'2345'6000ull, 0x1000, ShareDisposition::device_exclusive, kMemoryPrefetchable));
    pci.partials.push_back(PartialDescriptor::interrupt(10, 0x3A, 1, ShareDisposition::shared, kInterruptLatched));
    PartialDescriptor specific;
    specific.type = ResourceType::device_specific;
    specific.device_data = {1, 2, 3};
    pci.partials.push_back(specific);
    pci.partials.push_back(PartialDescriptor::port(0x218, 2, ShareDisposition::driver_exclusive));
    list.lists.push_back(pci);
    list.lists.push_back(FullDescriptor{InterfaceType::undefined, -1, 1, 1, {}});
    const auto bytes = encode(list);
    ASSERT_EQ(bytes.size(), 4u + 16 + 4 * 16 + 3 + 16 + 16);
    const std::vector<uint8_t> head{2, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    // First partial: type 3, device exclusive, prefetchable, start, length.
    const std::vector<uint8_t> mem{3, 1, 4, 0, 0x00, 0x60, 0x45, 0x23, 1, 0, 0, 0, 0x00, 0x10, 0, 0};
    EXPECT_TRUE(std::equal(mem.begin(), mem.end(), bytes.begin() + 20));
    ResourceList back;
    std::string error;
    ASSERT_TRUE(decode(bytes, back, error)) << error;
    EXPECT_EQ(back, list);
    for (size_t cut : {size_t{0}, size_t{3}, size_t{19}, size_t{30}, size_t{70}}) {
        EXPECT_FALSE(decode(std::span(bytes).first(cut), back, error)) << cut;
        EXPECT_FALSE(error.empty());
    }
}

// The largest range below 4 GB that no memory descriptor of the map covers,
// read the way the driver's scan reads the map: memory descriptors of
// interface types 0..14 whose bus number is not -1.
AddressRange largest_free(const ResourceMap& map) {
    std::vector<AddressRange> used;
    for (const auto& e : map.entries()) {
        for (const auto& full : e.list.lists) {
            const auto t = static_cast<int32_t>(full.interface_type);
            // A descriptor the driver's scan would pass over must not count as used here either.
            if (t < 0 || t > 14 || full.bus_number == -1) continue;
            for (const auto& p : full.partials) {
                if (p.type == ResourceType::memory && p.length != 0) used.push_back({p.start, p.length});
            }
        }
    }
    // The sweep below needs the ranges in order of base; it looks at each one once and does not go
    // back.
    std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a.base < b.base; });
    AddressRange best{};
    uint64_t at = 0;
    for (const auto& u : used) {
        // Everything below at has been dealt with, so a gap exists only where the next range
        // starts beyond it. The strict comparison keeps the lower of two equal gaps.
        if (u.base > at && u.base - at > best.length) best = {at, u.base - at};
        // A range may lie inside an earlier, longer one. Without max the sweep would step back and
        // report covered addresses as free.
        at = std::max(at, u.end());
    }
    // The last gap runs up to 4 GB. The first test keeps the unsigned subtraction from wrapping
    // when a range ends above that.
    if (at < 0x100000000ull && 0x100000000ull - at > best.length) best = {at, 0x100000000ull - at};
    return best;
}

TEST(ResourceMap, PublishesRamAndClaimsWhereTheScanFindsTheFreeStretch) {
    auto m = sim::Machine::build_default();
    const auto file = std::filesystem::temp_directory_path() / ("tw_hal_map_" + std::to_string(getpid()) + ".reg");
    std::filesystem::remove(file);
    platform::Registry registry(file);
    // Left over from an earlier start of the same process: rebuilt away.
    ASSERT_EQ(registry.set_value(std::string(kResourceMapKey) + "\\Stale\\Old", ".Raw",
                                 platform::RegValue::raw(kRegResourceList, encode(ResourceList{}))),
              platform::STATUS_SUCCESS);
    ResourceMap map(registry);
    ASSERT_EQ(map.publish_machine(*m), platform::STATUS_SUCCESS);

    auto ram = registry.get(std::string(kResourceMapKey) + "\\" + std::string(kPhysicalMemoryKey), ".Translated");
    ASSERT_TRUE(ram.has_value());
    EXPECT_EQ(static_cast<uint32_t>(ram->type), kRegResourceList);
    ResourceList list;
    std::string error;
    ASSERT_TRUE(decode(std::get<std::vector<uint8_t>>(ram->data), list, error));
    ASSERT_EQ(list.lists.size(), 1u);
    EXPECT_EQ(list.lists[0].interface_type, InterfaceType::internal);
    EXPECT_EQ(list.lists[0].bus_number, 0);
    ASSERT_EQ(list.lists[0].partials.size(), 2u);
    EXPECT_EQ(list.lists[0].partials[0], PartialDescriptor::memory(0, 0xA0000, ShareDisposition::device_exclusive));
    EXPECT_EQ(list.lists[0].partials[1],
              PartialDescriptor::memory(0x100000, (256u << 20) - 0x100000, ShareDisposition::device_exclusive));
    EXPECT_FALSE(registry.key_exists(std::string(kResourceMapKey) + "\\Stale"));
    EXPECT_TRUE(
        registry.get(std::string(kResourceMapKey) + "\\" + std::string(kMachineDevicesKey), "system-bios.Translated")
            .has_value());

    // RAM, the legacy hole's devices and the chipset at the top are taken.
    EXPECT_EQ(largest_free(map), (AddressRange{0x10000000, 0xFEC00000ull - 0x10000000}));

    // The map is volatile: nothing of it reaches the file, and another
    // reader of the file sees none of it.
    EXPECT_FALSE(std::filesystem::exists(file));
    platform::Registry again(file);
    ResourceMap reread(again);
    EXPECT_TRUE(reread.entries().empty());
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + ".lock");
}

// In the first case the gap runs from 0xA0000 to 0xF0000000. In the second the block at 0x40000000
// leaves 0x30000000 bytes below it and 0xBFFF0000 above, so the upper part is expected.
TEST(ResourceMap, TheFreeStretchFollowsWhatTheMachineIsMadeOf) {
    struct Case {
        const char* text;
        AddressRange free;
    } cases[] = {
        // RAM below 640 K only and a claim over the top 256 MB.
        {"[machine]\nram = 1M\n[device top]\nkind = reserved\nbase = 0xF0000000\nsize = 0x10000000\n",
         {0xA0000, 0xF0000000ull - 0xA0000}},
        // A device memory block inside the biggest hole splits it; the
        // larger part wins.
        {"[machine]\nram = 256M\n[device mid]\nkind = memory\nbase = 0x40000000\nsize = 64K\n",
         {0x40010000ull, 0x100000000ull - 0x40010000ull}},
    };
    for (const auto& c : cases) {
        auto m = machine_from(c.text);
        // A new registry for each case keeps the claims of one machine out of the next one's map.
        platform::Registry registry;
        ResourceMap map(registry);
        ASSERT_EQ(map.publish_machine(*m), platform::STATUS_SUCCESS);
        EXPECT_EQ(largest_free(map), c.free) << c.text;
    }
}

TEST(ResourceMap, FirmwareBarsAreClaimedUntilTheSlotIsAssignedToADriver) {
    auto m = machine_from(kTwoBusMachine);
    platform::Registry registry;
    ResourceMap map(registry);
    ASSERT_EQ(map.publish_machine(*m), platform::STATUS_SUCCESS);
    const std::string fw = std::string(kResourceMapKey) + "\\" + std::string(kPciFirmwareKey);
    // The value name is built from bus 0, device 3, function 0, the same address that config_read
    // uses below.
    const std::string nic = ResourceMap::pci_value_name({0, 3, 0});
    ASSERT_TRUE(registry.get(fw, nic).has_value());
    ASSERT_TRUE(registry.get(fw, ResourceMap::pci_value_name({1, 2, 0})).has_value());
    // The free stretch avoids the BARs the firmware placed.
    const AddressRange free = largest_free(map);
    uint32_t bar = 0;
    m->pci().config_read({0, 3, 0}, 0x10, 4, bar);
    EXPECT_FALSE(free.overlaps(AddressRange{bar & ~0xFu, 0x1000}));

    platform::InterruptVectors vectors;
    // The Hal is given the map, so that assigning a slot can move the claim inside it.
    Hal hal(*m, vectors, &map);
    ResourceList list;
    ASSERT_EQ(hal.assign_slot_resources({"Q7 Tarnwick Resources", "Tarnwick"}, InterfaceType::pci, 0,
                                        PciSlotNumber{3, 0}.value(), list),
              platform::STATUS_SUCCESS);
    // Only the assigned slot loses its firmware claim; the device on bus 1 keeps its own.
    EXPECT_FALSE(registry.get(fw, nic).has_value());
    EXPECT_TRUE(registry.get(fw, ResourceMap::pci_value_name({1, 2, 0})).has_value());
    const std::string owner = std::string(kResourceMapKey) + "\\Q7 Tarnwick Resources\\Tarnwick";
    // The raw and the translated value are both expected to hold the list that the assignment
    // returned.
    for (bool translated : {false, true}) {
        auto v = registry.get(owner, ResourceMap::driver_value("Tarnwick", translated));
        ASSERT_TRUE(v.has_value());
        ResourceList stored;
        std::string error;
        ASSERT_TRUE(decode(std::get<std::vector<uint8_t>>(v->data), stored, error));
        EXPECT_EQ(stored, list);
    }
    ASSERT_EQ(map.remove_driver("Q7 Tarnwick Resources", "Tarnwick"), platform::STATUS_SUCCESS);
    EXPECT_FALSE(registry.get(owner, ResourceMap::driver_value("Tarnwick", true)).has_value());
}

}  // namespace
}  // namespace tarnwick::hal

#include "platform/hal/kernel_hal.h"

namespace tarnwick::hal {
namespace {

TEST(KernelHal, PublishesIntoTheKernelRegistryAndBecomesTheCurrentHal) {
    auto m = sim::Machine::build_default();
    platform::Kernel kernel;
    {
        KernelHal kh(*m, kernel);
        EXPECT_EQ(kh.publish_status(), platform::STATUS_SUCCESS);
        EXPECT_EQ(current_hal(), &kh.hal());
        EXPECT_EQ(&kh.hal().vectors(), &kernel.interrupts());
        EXPECT_TRUE(
            kernel.registry().key_exists(std::string(kResourceMapKey) + "\\" + std::string(kPhysicalMemoryKey)));
    }
    EXPECT_EQ(current_hal(), nullptr);
}

}  // namespace
}  // namespace tarnwick::hal
