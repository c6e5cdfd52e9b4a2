/*
 * Runs the PCI searches over a fake configuration space and checks the order, the limits and the
 * treatment of empty slots. The searches get their data through a reader callback, so the fake can
 * also count the reads.
 */
#include "driver/backends/common/pci_search.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

namespace tarnwick::backends {
namespace {

struct FakeBus {
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::uint32_t> ids;
    int reads = 0;
    PciConfigRead32 reader() {
        // The lambda holds a pointer to this FakeBus, which must outlive it. An absent slot reads
        // as all ones, while a bus above 2 gives no value at all.
        return [this](PciSlot s, unsigned offset) -> std::optional<std::uint32_t> {
            ++reads;
            EXPECT_EQ(offset, 0u);
            if (s.bus > 2) return std::nullopt;
            auto it = ids.find({s.bus, s.device, s.function});
            return it == ids.end() ? 0xFFFFFFFFu : it->second;
        };
    }
};

TEST(PciSearch, FirstMatchInBusMajorOrderWithinTheLimits) {
    FakeBus bus;
    // The device id is in the upper half and the vendor id in the lower.
    bus.ids[{0, 0, 0}] = 0x014810E3;   // device 0 is not searched
    bus.ids[{0, 21, 0}] = 0x014810E3;  // nor above 20
    bus.ids[{0, 3, 1}] = 0x014810E3;   // nor other functions
    bus.ids[{2, 1, 0}] = 0x014810E3;
    bus.ids[{1, 20, 0}] = 0x014810E3;  // bus 1 comes before bus 2
    bus.ids[{0, 5, 0}] = 0x000010E3;
    EXPECT_EQ(find_pci_device(bus.reader(), 0x10E3, 0x0148), (PciSlot{1, 20, 0}));
    EXPECT_EQ(find_pci_device(bus.reader(), 0x10E3, 0x0000), (PciSlot{0, 5, 0}));
    bus.reads = 0;
    EXPECT_FALSE(find_pci_device(bus.reader(), 0x114A, 0x0001));
    // Buses 0 to 2 with devices 1 to 20 make 60 reads, so a failed search does not even try bus 3.
    EXPECT_EQ(bus.reads, 3 * 20);
    EXPECT_FALSE(find_pci_device(bus.reader(), 0xFFFF, 0xFFFF));  // what empty slots read

    EXPECT_EQ(find_pci_device(bus.reader(), 0x10E3, 0x0148, kWholeBusSearch), (PciSlot{0, 0, 0}));

    // By vendor alone, over every device and function.
    bus.ids[{0, 2, 3}] = 0x0001114A;
    bus.ids[{2, 30, 0}] = 0x0005114A;
    EXPECT_EQ(find_pci_vendor(bus.reader(), 0x114A), (PciSlot{0, 2, 3}));
    EXPECT_FALSE(find_pci_vendor(bus.reader(), 0xFFFF));
}

}  // namespace
}  // namespace tarnwick::backends
