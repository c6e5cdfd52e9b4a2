#include "driver/backends/common/address_space_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/backends/common/resource_map.h"
#include "platform/hal/resource_list.h"

namespace tarnwick::backends {
namespace {

namespace fs = std::filesystem;
using hal::FullDescriptor;
using hal::InterfaceType;
using hal::PartialDescriptor;
using hal::ResourceList;
using hal::ShareDisposition;

// A registry file of its own per test, in the platform's store.
class ScanTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tw-scan-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        registry_ = std::make_unique<platform::Registry>(dir_ / "registry.reg");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A failed assertion here ends only this helper, not the calling test, which is marked failed
    // but runs on.
    void publish(const std::string& key, const std::string& value, const ResourceList& list) {
        ASSERT_EQ(registry_->set_value(std::string(kResourceMapKey) + "\\" + key, value,
                                       platform::RegValue::raw(hal::kRegResourceList, hal::encode(list))),
                  platform::STATUS_SUCCESS);
    }
    // Puts all ranges into one full descriptor, as exclusive memory on the given bus.
    static ResourceList memory_list(std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges,
                                    InterfaceType type = InterfaceType::internal, std::int32_t bus = 0) {
        FullDescriptor full;
        full.interface_type = type;
        full.bus_number = bus;
        for (auto [start, length] : ranges)
            full.partials.push_back(PartialDescriptor::memory(start, length, ShareDisposition::device_exclusive));
        return ResourceList{{full}};
    }

    FreeRange scan_ok(bool limit = true) {
        // Starts from values no test expects, so a scan that succeeds without writing a result is
        // noticed.
        FreeRange r{0x1111, 0x2222};
        EXPECT_EQ(largest_free_range(*registry_, limit, r, sink()), platform::STATUS_SUCCESS);
        return r;
    }
    ReportSink sink() {
        return [this](std::uint32_t flags, std::string_view, int, std::string_view message) {
            reports.emplace_back(flags, std::string(message));
        };
    }

    fs::path dir_;
    std::unique_ptr<platform::Registry> registry_;
    std::vector<std::pair<std::uint32_t, std::string>> reports;
};

TEST_F(ScanTest, LowRamAndHighClaimLeaveTheMiddle) {
    publish("System Resources\\Physical Memory", ".Translated", memory_list({{0, 0xA0000}}));
    publish("OtherDrivers\\Firmware", ".Raw", memory_list({{0xF0000000, 0x10000000}}, InterfaceType::pci));
    // RAM ends at 9FFFFh and the claim starts at F0000000h, which leaves A0000h to EFFFFFFFh.
    const FreeRange r = scan_ok();
    EXPECT_EQ(r.first, 0xA0000u);
    EXPECT_EQ(r.last, 0xEFFFFFFFu);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ScanTest, SplitRangeAndWhatDoesNotCount) {
    // RAM up to 256 MB, a device in the middle of the rest: the upper part
    // is larger and wins.
    publish("System Resources\\Physical Memory", ".Translated", memory_list({{0, 0x10000000}}));
    publish("PCI\\Video", ".Raw", memory_list({{0x40000000, 0x1000000}}, InterfaceType::pci, 0));
    // None of these take anything: bus -1, an interface type beyond 14,
    // a zero length, ports and interrupts, a value of another type.
    publish("Odd\\NoBus", ".Raw", memory_list({{0x80000000, 0x1000}}, InterfaceType::pci, -1));
    publish("Odd\\Plug", ".Raw", memory_list({{0x90000000, 0x1000}}, InterfaceType::pnp, 0));
    publish("Odd\\Empty", ".Raw", memory_list({{0xA0000000, 0}}));
    FullDescriptor io;
    io.partials.push_back(PartialDescriptor::port(0xB0000000, 0x100, ShareDisposition::driver_exclusive));
    io.partials.push_back(PartialDescriptor::interrupt(0xC0, 0xC0000000, 1, ShareDisposition::shared, 0));
    publish("Odd\\Io", ".Raw", ResourceList{{io}});
    ASSERT_EQ(
        registry_->set_value(std::string(kResourceMapKey) + "\\Odd", "Text", platform::RegValue::sz("not a list")),
        platform::STATUS_SUCCESS);
    const FreeRange r = scan_ok();
    EXPECT_EQ(r.first, 0x41000000u);
    EXPECT_EQ(r.last, 0xFFFFFFFFu);

    // Without the 4 GB limit the space above 4 GB is free as well.
    const FreeRange full = scan_ok(false);
    EXPECT_EQ(full.first, 0x41000000u);
    EXPECT_EQ(full.last, ~0ull);
}

TEST_F(ScanTest, EverythingClaimedGivesZeroAndZero) {
    publish("System Resources\\Physical Memory", ".Translated",
            memory_list({{0, 0x80000000}, {0x80000000, 0x80000000}}));
    // The two halves meet at 80000000h and end exactly at 4 GB, so no byte is left below the
    // limit.
    const FreeRange r = scan_ok();
    EXPECT_EQ(r.first, 0u);
    EXPECT_EQ(r.last, 0u);
}

TEST_F(ScanTest, FailuresLeaveTheResultAlone) {
    // The preset values let the checks below see whether a failing scan wrote to the result.
    FreeRange r{0x1111, 0x2222};
    // No resource map at all: nothing says where RAM is.
    EXPECT_EQ(largest_free_range(*registry_, true, r, sink()), platform::STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(r.first, 0x1111u);

    // A resource list cut short.
    auto bytes = hal::encode(memory_list({{0x1000, 0x1000}}));
    // Cuts into the end of the list, so it no longer decodes.
    bytes.resize(bytes.size() - 3);
    ASSERT_EQ(registry_->set_value(std::string(kResourceMapKey) + "\\Broken", ".Raw",
                                   platform::RegValue::raw(hal::kRegResourceList, bytes)),
              platform::STATUS_SUCCESS);
    EXPECT_EQ(largest_free_range(*registry_, true, r, sink()), platform::STATUS_REGISTRY_CORRUPT);
    EXPECT_EQ(r.last, 0x2222u);
    ASSERT_EQ(reports.size(), 1u);
    // The message has to name the key, or the broken entry could not be found.
    EXPECT_NE(reports[0].second.find("Broken"), std::string::npos);
}

TEST_F(ScanTest, KeysNestedBeyondAnyRealMapStopTheWalk) {
    std::string deep = "Deep";
    // Gives 71 levels below the map root, past the walk's limit of 64.
    for (int i = 0; i < 70; ++i) deep += "\\K";
    publish(deep, ".Raw", memory_list({{0x1000, 0x1000}}));
    FreeRange r{0x1111, 0x2222};
    EXPECT_EQ(largest_free_range(*registry_, true, r, sink()), platform::STATUS_REGISTRY_CORRUPT);
    EXPECT_EQ(r.first, 0x1111u);
}

TEST_F(ScanTest, MalformedRegistryFileIsTheStatus) {
    { std::ofstream(dir_ / "registry.reg") << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X\n"; }
    FreeRange r{0x1111, 0x2222};
    // No sink is passed, so the status alone has to carry the failure.
    EXPECT_EQ(largest_free_range(*registry_, true, r), platform::STATUS_REGISTRY_CORRUPT);
    EXPECT_EQ(r.first, 0x1111u);
}

TEST_F(ScanTest, RunningOutOfEntriesIsReported) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> holes;
    // Each 4 KB hole splits the free space once more: 250 of them leave 251 separate ranges.
    for (std::uint64_t i = 1; i <= 250; ++i) holes.emplace_back(i * 0x100000, 0x1000);
    publish("Many\\Holes", ".Raw", memory_list(holes));
    FreeRange r{0x1111, 0x2222};
    EXPECT_EQ(largest_free_range(*registry_, true, r, sink()), platform::STATUS_INSUFFICIENT_RESOURCES);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 0xB0000000u);
    EXPECT_EQ(reports[0].second, "Ran out of range space during memory scan!");
    EXPECT_EQ(r.first, 0x1111u);
}

// Values of any size are read whole (the kernel walk used a fixed buffer).
TEST_F(ScanTest, LargeValuesAreReadWhole) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranges;
    // One 4 KB claim every 16 MB leaves 180 gaps of equal size, and the test expects the lowest,
    // 1000h to FFFFFFh.
    for (std::uint64_t i = 0; i < 180; ++i) ranges.emplace_back(i * 0x1000000, 0x1000);
    ranges.emplace_back(0xB4000000, 0x4C000000);  // 180 * 16 MB up to the top
    const auto list = memory_list(ranges);
    // Makes sure the encoded list is really larger than 2048 bytes, as otherwise the test would
    // prove nothing.
    ASSERT_GT(hal::encode(list).size(), 2048u);
    publish("Big\\List", ".Raw", list);
    const FreeRange r = scan_ok();
    EXPECT_EQ(r.first, 0x1000u);
    EXPECT_EQ(r.last, 0xFFFFFFu);
}

}  // namespace
}  // namespace tarnwick::backends
