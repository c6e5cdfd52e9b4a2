#include "driver/backends/common/resource_claims.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "driver/backends/common/address_space_scan.h"
#include "driver/backends/common/resource_map.h"

namespace tarnwick::backends {
namespace {

namespace fs = std::filesystem;
using hal::FullDescriptor;
using hal::InterfaceType;
using hal::PartialDescriptor;
using hal::ResourceList;
using hal::ShareDisposition;
using Share = hal::ShareDisposition;

// Wraps the partial descriptors in a single full descriptor, the shape in which the tests compare
// a stored claim with the expected one.
ResourceList one_list(std::vector<PartialDescriptor> partials, InterfaceType type = InterfaceType::pci) {
    FullDescriptor full;
    full.interface_type = type;
    full.partials = std::move(partials);
    return ResourceList{{full}};
}

class ClaimsTest : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tw-claims-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        registry_ = std::make_unique<platform::Registry>(dir_ / "registry.reg");
        // The machine's RAM and another driver's device.
        publish("System Resources\\Physical Memory", ".Translated",
                one_list({PartialDescriptor::memory(0, 0x10000000, Share::device_exclusive)}, InterfaceType::internal));
        publish("OtherDrivers\\Net", ".Raw",
                one_list({PartialDescriptor::memory(0xE0000000, 0x10000, Share::driver_exclusive),
                          PartialDescriptor::port(0x300, 0x20, Share::driver_exclusive),
                          PartialDescriptor::interrupt(11, 11, 1, Share::shared, 0),
                          PartialDescriptor::interrupt(5, 5, 1, Share::driver_exclusive, 0)}));
    }
    void TearDown() override { fs::remove_all(dir_); }

    void publish(const std::string& key, const std::string& value, const ResourceList& list) {
        ASSERT_EQ(registry_->set_value(std::string(kResourceMapKey) + "\\" + key, value,
                                       platform::RegValue::raw(hal::kRegResourceList, hal::encode(list))),
                  platform::STATUS_SUCCESS);
    }
    std::optional<ResourceList> our_claim() {
        const auto v = registry_->get(std::string(kResourceMapKey) + "\\Q7 Tarnwick Resources\\Tarnwick",
                                      "\\Driver\\Tarnwick.Raw");
        if (!v) return std::nullopt;
        ResourceList list;
        std::string error;
        if (!hal::decode(v->to_bytes(), list, error)) return std::nullopt;
        return list;
    }

    fs::path dir_;
    std::unique_ptr<platform::Registry> registry_;
};

TEST_F(ClaimsTest, ConflictTable) {
    struct Case {
        const char* what;
        PartialDescriptor ours;
        bool conflict;
    };
    const Case cases[] = {
        {"free memory", PartialDescriptor::memory(0xC0000000, 0x1000000, Share::driver_exclusive), false},
        {"memory overlapping the device's last byte",
         PartialDescriptor::memory(0xE000FFFF, 0x10, Share::driver_exclusive), true},
        {"memory just after the device", PartialDescriptor::memory(0xE0010000, 0x10, Share::driver_exclusive), false},
        {"memory over RAM (the system's, not a driver's)",
         PartialDescriptor::memory(0x100000, 0x1000, Share::driver_exclusive), false},
        {"ports overlapping", PartialDescriptor::port(0x31F, 1, Share::driver_exclusive), true},
        {"ports next to them", PartialDescriptor::port(0x320, 8, Share::driver_exclusive), false},
        {"port numbers that are memory addresses elsewhere",
         PartialDescriptor::port(0xE0000000, 8, Share::driver_exclusive), false},
        {"shared interrupt shared", PartialDescriptor::interrupt(11, 11, 1, Share::shared, 0), false},
        {"shared interrupt taken exclusively", PartialDescriptor::interrupt(11, 11, 1, Share::driver_exclusive, 0),
         true},
        {"exclusive interrupt asked shared", PartialDescriptor::interrupt(5, 5, 1, Share::shared, 0), true},
        {"zero-length memory", PartialDescriptor::memory(0xE0000000, 0, Share::driver_exclusive), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResourceClaims claims(*registry_);
        const ClaimResult r = claims.claim(one_list({c.ours}));
        ASSERT_EQ(r.status, platform::STATUS_SUCCESS);
        EXPECT_EQ(r.conflict_detected, c.conflict);
        if (c.conflict) {
            ASSERT_FALSE(r.conflicts.empty());
            EXPECT_EQ(r.conflicts[0].holder, "OtherDrivers\\Net\\.Raw");
            EXPECT_EQ(r.conflicts[0].ours, c.ours);
        }
        ASSERT_EQ(claims.release(), platform::STATUS_SUCCESS);
    }
}

TEST_F(ClaimsTest, ClaimIsSeenByTheScanAndReleaseGivesItBack) {
    ResourceClaims claims(*registry_);
    const auto window = PartialDescriptor::memory(0x20000000, 0x40000000, Share::driver_exclusive);
    const auto regs = PartialDescriptor::memory(0xE1000000, 0x1000, Share::driver_exclusive);
    const ClaimResult r = claims.claim(one_list({window, regs}));
    ASSERT_EQ(r.status, platform::STATUS_SUCCESS);
    ASSERT_FALSE(r.conflict_detected);
    EXPECT_EQ(our_claim(), one_list({window, regs}));

    FreeRange free;
    ASSERT_EQ(largest_free_range(*registry_, true, free), platform::STATUS_SUCCESS);
    EXPECT_EQ(free.first, 0x60000000u);
    EXPECT_EQ(free.last, 0xDFFFFFFFu);

    // Claiming again replaces our own claim instead of conflicting with it.
    const ClaimResult again = claims.claim(one_list({window}));
    EXPECT_FALSE(again.conflict_detected);
    EXPECT_EQ(our_claim(), one_list({window}));

    // A second owner bumps into ours.
    ResourceClaims other(*registry_, "Someone Else", "Other");
    EXPECT_TRUE(other.claim(one_list({PartialDescriptor::memory(0x30000000, 0x10, Share::driver_exclusive)}))
                    .conflict_detected);

    ASSERT_EQ(claims.release(), platform::STATUS_SUCCESS);
    const auto v =
        registry_->get(std::string(kResourceMapKey) + "\\Q7 Tarnwick Resources\\Tarnwick", "\\Driver\\Tarnwick.Raw");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->to_bytes().size(), 36u);
    ASSERT_TRUE(our_claim());
    ASSERT_EQ(our_claim()->lists.size(), 1u);
    EXPECT_TRUE(our_claim()->lists[0].partials.empty());
    ASSERT_EQ(largest_free_range(*registry_, true, free), platform::STATUS_SUCCESS);
    EXPECT_EQ(free.first, 0x10000000u);
    EXPECT_EQ(free.last, 0xDFFFFFFFu);
}

TEST_F(ClaimsTest, ConflictingClaimRecordsNothing) {
    ResourceClaims claims(*registry_);
    ASSERT_FALSE(claims.claim(one_list({PartialDescriptor::memory(0xC0000000, 0x1000, Share::driver_exclusive)}))
                     .conflict_detected);
    // The memory part is free and just the ports collide, which gives one conflict. A claim is
    // recorded whole or not at all, so the free part must not reach the registry either.
    const ClaimResult r = claims.claim(one_list({PartialDescriptor::memory(0xD0000000, 0x1000, Share::driver_exclusive),
                                                 PartialDescriptor::port(0x300, 4, Share::driver_exclusive)}));
    EXPECT_TRUE(r.conflict_detected);
    ASSERT_EQ(r.conflicts.size(), 1u);
    // The earlier claim stays as it was.
    EXPECT_EQ(our_claim(), one_list({PartialDescriptor::memory(0xC0000000, 0x1000, Share::driver_exclusive)}));
}

}  // namespace
}  // namespace tarnwick::backends
