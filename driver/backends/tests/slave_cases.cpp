// Slave files on every bridge row, opened through the real driver and
// dispatch on the row's chassis and checked from the far side: what a
// remote master on the backplane reaches in the images with the codes each
// offer accepts, offers sharing one image that shrinks as they leave, every
// image taken and then none free, releases and the chip reset turning the
// images off.

#include <cstdio>
#include <string>
#include <vector>

#include "driver/backends/tests/bridge_cases.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::backends::testing {
namespace {

using namespace platform;
namespace am = sim::vme::am;
using File = std::shared_ptr<FileObject>;

constexpr const char* kNoSpace =
    "There was not enough local or VME space both compatible, in range, and now unallocated to accept this request.";

// Opens a slave file and takes its first read (the assignment record), so
// that later reads reach the memory.
File offered(SlaveRig& rig, const std::string& name) {
    File f;
    EXPECT_EQ(rig.open(name, f), STATUS_SUCCESS) << name << "\n" << rig.said_all();
    if (f) rig.first_read(f);
    return f;
}

struct CodeCase {
    const char* name;
    std::vector<std::uint8_t> accepted, refused;
};

}  // namespace

TEST_P(BridgeSlaves, RemoteMasterReachesTheFileWithTheCodesItAccepts) {
    const CodeCase cases[] = {
        {"\\S\\sEa(#100)z(20000000)",
         {am::kA32NonPrivData, am::kA32NonPrivProgram, am::kA32SuperData, am::kA32SuperProgram},
         {am::kA24NonPrivData}},
        {"\\S\\sEcScDa(#100)z(20000000)",
         {am::kA32SuperData},
         {am::kA32NonPrivData, am::kA32NonPrivProgram, am::kA32SuperProgram}},
        {"\\S\\sEcVcGa(#100)z(20000000)",
         {am::kA32NonPrivProgram},
         {am::kA32NonPrivData, am::kA32SuperData, am::kA32SuperProgram}},
        {"\\S\\sScSa(#100)z(200000)",
         {am::kA24SuperData, am::kA24SuperProgram},
         {am::kA24NonPrivData, am::kA24NonPrivProgram}},
        {"\\S\\sIa(#100)z(8000)", {am::kA16NonPriv, am::kA16Super}, {}},
        {"\\S\\sIcSa(#100)z(8000)", {am::kA16Super}, {am::kA16NonPriv}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SlaveRig> rig = GetParam().make();
        File f;
        ASSERT_EQ(rig->open(c.name, f), STATUS_SUCCESS) << rig->said_all();
        const slave::SlaveMemoryAssignments a = rig->first_read(f);
        for (std::uint8_t code : c.accepted) {
            SCOPED_TRACE(static_cast<int>(code));
            const std::string text = "code " + std::to_string(code);
            ASSERT_TRUE(rig->remote_write(code, a.vme_user_offset + 0x10, text));
            EXPECT_EQ(rig->read(f, 0x10, text.size()), text);
            rig->write(f, 0x40, "near " + text);
            bool ok = false;
            EXPECT_EQ(rig->remote_read(code, a.vme_user_offset + 0x40, text.size() + 5, &ok), "near " + text);
            EXPECT_TRUE(ok);
        }
        for (std::uint8_t code : c.refused) {
            SCOPED_TRACE(static_cast<int>(code));
            EXPECT_FALSE(rig->reaches(code, a.vme_user_offset));
            EXPECT_FALSE(rig->remote_write(code, a.vme_user_offset + 0x80, "x"));
        }
        EXPECT_EQ(rig->read(f, 0x80, 1), std::string(1, '\0')) << "a refused write must not land";
    }
}

TEST_P(BridgeSlaves, EveryImageTakenThenNoneFree) {
    std::unique_ptr<SlaveRig> rig = GetParam().make();
    // Eight offers apart from each other: eight images.
    std::vector<File> files;
    for (unsigned i = 0; i < 8; ++i) {
        const std::uint64_t at = 0x20000000 + std::uint64_t{i} * 0x1000000;
        char name[40];
        std::snprintf(name, sizeof name, "\\S\\sEa(#100)z(%llX)", static_cast<unsigned long long>(at));
        files.push_back(offered(*rig, name));
        ASSERT_TRUE(files.back());
        EXPECT_TRUE(rig->remote_write(am::kA32NonPrivData, at, std::string(1, static_cast<char>('a' + i))));
    }
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 8u);
    for (unsigned i = 0; i < 8; ++i) EXPECT_EQ(rig->read(files[i], 0, 1), std::string(1, static_cast<char>('a' + i)));
    File ninth;
    rig->system().said.clear();
    EXPECT_NE(rig->open("\\S\\sEa(#100)z(28000000)", ninth), STATUS_SUCCESS);
    EXPECT_TRUE(rig->said(kNoSpace)) << rig->said_all();
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x28000000));
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 8u) << "a refused offer holds no image";
    // One gone: its image is off and the ninth takes it.
    rig->close(files[3]);
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x23000000));
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 7u);
    ninth = offered(*rig, "\\S\\sEa(#100)z(28000000)");
    ASSERT_TRUE(ninth);
    EXPECT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x28000000, "9"));
    EXPECT_EQ(rig->read(ninth, 0, 1), "9");
}

TEST_P(BridgeSlaves, AdjacentOffersShareOneImageThatShrinksAsTheyLeave) {
    std::unique_ptr<SlaveRig> rig = GetParam().make();
    // Given memory and VME bases one unit apart: one translation offset.
    File low = offered(*rig, "\\S\\sEa(C000000#10000)z(20000000)");
    File high = offered(*rig, "\\S\\sEa(C010000#10000)z(20010000)");
    ASSERT_TRUE(low && high);
    ASSERT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x20000004, "low"));
    ASSERT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x20010004, "high"));
    EXPECT_EQ(rig->read(low, 4, 3), "low");
    EXPECT_EQ(rig->read(high, 4, 4), "high");
    // A third offer touching them is reached too.
    File third = offered(*rig, "\\S\\sEa(C020000#10000)z(20020000)");
    ASSERT_TRUE(third);
    ASSERT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x20020004, "third"));
    EXPECT_EQ(rig->read(third, 4, 5), "third");
    rig->close(third);
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x20020004));

    // The first leaves: its memory is no longer reachable, the other's is.
    rig->close(low);
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x20000004));
    bool ok = false;
    EXPECT_EQ(rig->remote_read(am::kA32NonPrivData, 0x20010004, 4, &ok), "high");
    EXPECT_TRUE(ok);
    // The last leaves: the image is off.
    rig->close(high);
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x20010004));
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 0u);
}

TEST_P(BridgeSlaves, OffersWithOtherMemoryTakeTheirOwnImage) {
    std::unique_ptr<SlaveRig> rig = GetParam().make();
    File a = offered(*rig, "\\S\\sEa(C000000#10000)z(20000000)");
    // Adjacent on VME, but other memory: another translation offset.
    File b = offered(*rig, "\\S\\sEa(C020000#10000)z(20010000)");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 2u);
    ASSERT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x20010000, "b"));
    EXPECT_EQ(rig->read(b, 0, 1), "b");
    EXPECT_EQ(rig->read(a, 0, 1), std::string(1, '\0'));
}

TEST_P(BridgeSlaves, ChipResetTurnsEveryImageOff) {
    std::unique_ptr<SlaveRig> rig = GetParam().make();
    File a = offered(*rig, "\\S\\sEa(#100)z(20000000)");
    File b = offered(*rig, "\\S\\sIa(#100)z(8000)");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 2u);
    rig->ops().Vendor_Last_Close(rig->ctx());
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 0u);
    EXPECT_FALSE(rig->reaches(am::kA32NonPrivData, 0x20000000));
    EXPECT_FALSE(rig->reaches(am::kA16NonPriv, 0x8000));
    // A new offer after the reset is not disturbed by the old files' closes.
    File c = offered(*rig, "\\S\\sEa(#100)z(22000000)");
    ASSERT_TRUE(c);
    rig->close(a);
    rig->close(b);
    EXPECT_EQ(rig->control(VC_SLAVE_ACTIVE), 1u);
    EXPECT_TRUE(rig->remote_write(am::kA32NonPrivData, 0x22000000, "c"));
    EXPECT_EQ(rig->read(c, 0, 1), "c");
}

}  // namespace tarnwick::backends::testing
