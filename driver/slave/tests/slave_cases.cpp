#include "driver/slave/tests/slave_cases.h"

#include <cstdio>

#include "sim/vme/address_modifier.h"

namespace tarnwick::slave::testing {

using platform::FileObject;
using platform::STATUS_SUCCESS;
namespace am = sim::vme::am;

SlaveFilesOnTheBus::SlaveFilesOnTheBus() : rig(GetParam().make()), sys(rig->system()) {}

std::shared_ptr<FileObject> SlaveFilesOnTheBus::open(const std::string& name) {
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(sys.open_main(name, f), STATUS_SUCCESS) << name << "\n" << rig->said_all();
    return f;
}

namespace {

std::string offer_name(std::uint64_t base) {
    char name[64];
    std::snprintf(name, sizeof name, "\\S\\sEa(#100)z(%llX)", static_cast<unsigned long long>(base));
    return name;
}

}  // namespace

// What the far master writes the file reads, and what the file writes the
// far master reads; after the close nothing answers there.
TEST_P(SlaveFilesOnTheBus, OfferedBytesAreTheFarSidesBytes) {
    const std::uint64_t base = rig->a32_offer_base();
    auto f = open(offer_name(base));
    ASSERT_TRUE(f);
    const SlaveMemoryAssignments a = rig->first_read(f);
    EXPECT_EQ(a.vme_user_offset, base);
    ASSERT_TRUE(rig->remote_write(am::kA32NonPrivData, base + 0x10, "from afar"));
    std::string got;
    ASSERT_EQ(sys.read(f, 9, 0x10, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "from afar");
    ASSERT_EQ(sys.write(f, "from here", 0x80), STATUS_SUCCESS);
    bool ok = false;
    EXPECT_EQ(rig->remote_read(am::kA32SuperData, base + 0x80, 9, &ok), "from here");
    EXPECT_TRUE(ok);
    sys.close(f);
    rig->remote_read(am::kA32NonPrivData, base + 0x80, 1, &ok);
    EXPECT_FALSE(ok) << "the window was given back";
}

// Two offers side by side each keep their own bytes, and one's close leaves
// the other reachable.
TEST_P(SlaveFilesOnTheBus, OffersSideBySideStayApart) {
    const std::uint64_t base = rig->a32_offer_base();
    auto first = open(offer_name(base));
    auto second = open(offer_name(base + 0x10000));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(sys.write(first, "first", 0), STATUS_SUCCESS);
    ASSERT_EQ(sys.write(second, "second", 0), STATUS_SUCCESS);
    EXPECT_EQ(rig->remote_read(am::kA32NonPrivData, base, 5), "first");
    EXPECT_EQ(rig->remote_read(am::kA32NonPrivData, base + 0x10000, 6), "second");
    sys.close(first);
    bool ok = false;
    EXPECT_EQ(rig->remote_read(am::kA32NonPrivData, base + 0x10000, 6, &ok), "second");
    EXPECT_TRUE(ok);
    rig->remote_read(am::kA32NonPrivData, base, 1, &ok);
    EXPECT_FALSE(ok);
    sys.close(second);
}

}  // namespace tarnwick::slave::testing
