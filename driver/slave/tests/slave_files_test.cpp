// Slave files through a loaded driver on a machine with RAM, with the
// windows on the simulated VME backplane: what a remote master reads and
// writes on the bus is what the file shows.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>

#include "driver/mapped/tests/grant_view.h"
#include "driver/slave/messages.h"
#include "driver/slave/slave_files.h"
#include "driver/slave/tests/slave_cases.h"
#include "driver/slave/tests/slave_rig.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::slave::testing {
namespace {

// The shared slave file tests on the test row, whose windows serve the
// machine's memory on a backplane of its own.
INSTANTIATE_TEST_SUITE_P(TestRow, SlaveFilesOnTheBus,
                         ::testing::Values(SlaveRigMaker{
                             "TestSlaveRow", [] { return std::unique_ptr<SlaveBusRig>(std::make_unique<Rig>()); }}),
                         slave_rig_name);

using namespace platform;
namespace vme = sim::vme;
namespace am = sim::vme::am;
using transfer::testing::TestSystem;

// The name asks for 100h bytes only, yet the window and the memory behind it come in whole 64 KB
// units. Tests that use it therefore expect 10000h bytes on the bus and in the free table.
constexpr std::string_view kEdgeName = "\\S\\sEcNcPp(A)t(N)a(#100)uNuCuIe(N)";

// Reads the simulated RAM directly, past both the file and the bus, so a test can prove where
// bytes really landed. The string is built with an explicit length, so zero bytes are kept and the
// result is n characters long.
std::string ram_text(Rig& rig, std::uint64_t physical, std::size_t n) {
    const auto bytes = rig.machine->ram(physical, n);
    return {reinterpret_cast<const char*>(bytes.data()), n};
}

// Follows one window through three views: the assignments the file reports, the slave RAM behind
// it and the addresses a remote master uses. A transfer made on one side is checked on another, so
// a wrong offset on either path shows up.
TEST(SlaveFiles, MemoryFromTheTopOfSlaveRamSeenFromTheFarSide) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open(kEdgeName, f), STATUS_SUCCESS) << rig.said_all();
    // The first read after an open delivers the address assignments instead of memory contents.
    // Tests that go on to read data take it first; a data read in its place would get the
    // assignments.
    const SlaveMemoryAssignments a = rig.first_read(f);
    EXPECT_EQ(a.virtual_base_address, 0u);  // user mode: reached through the file
    EXPECT_EQ(a.vme_user_offset, a.vme_low);
    EXPECT_EQ(a.vme_high, a.vme_low + 0xFFFF);
    EXPECT_EQ(a.vme_low % 0x10000, 0u);
    // Memory is taken from the top end: 1F00000h + 100000h - 10000h = 1FF0000h. One free range is
    // left, from 1F00000h for F0000h bytes.
    const std::uint64_t top = kSlaveRamBase + kSlaveRamLength - 0x10000;
    EXPECT_EQ(rig.part(f).local_start, top);
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength - 0x10000}}));

    // A remote master writes VME; the file reads it back, and the bytes are
    // the slave RAM's.
    EXPECT_EQ(slave_bus().offers, 1);
    EXPECT_EQ(mapped_windows(), 1u);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, a.vme_low + 0x10, "from afar")) << std::hex << a.vme_low;
    std::string got;
    ASSERT_EQ(rig.sys->read(f, 9, 0x10, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "from afar");
    EXPECT_EQ(ram_text(rig, top + 0x10, 9), "from afar");
    // The file writes; the remote master reads (also with program cycles).
    ASSERT_EQ(rig.sys->write(f, "nearby", 0x40), STATUS_SUCCESS);
    bool ok = false;
    EXPECT_EQ(rig.remote_read(am::kA32SuperProgram, a.vme_low + 0x40, 6, &ok), "nearby");
    EXPECT_TRUE(ok);
    rig.sys->close(f);
}

TEST(SlaveFiles, KernelOpenersGetTheSystemSpaceAddress) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open(kEdgeName, f, true), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(f, 64);  // the wide form: 64-bit addresses
    // The expected address is the host pointer to the top unit of the simulated RAM, which the
    // kernel client below writes through without going by the file.
    const auto* memory = rig.machine->ram(kSlaveRamBase + kSlaveRamLength - 0x10000, 1).data();
    EXPECT_EQ(a.virtual_base_address, reinterpret_cast<std::uintptr_t>(memory));
    // What the kernel client writes at its address the bus sees.
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(a.virtual_base_address)), "kc", 2);
    EXPECT_EQ(rig.remote_read(am::kA32NonPrivData, a.vme_low, 2), "kc");
    rig.sys->close(f);
}

TEST(SlaveFiles, UserModeOpenersAreGrantedTheirMemoryToMap) {
    for (std::uint64_t slave_ram : {kSlaveRamLength, std::uint64_t{0}}) {  // slave RAM, then a common buffer
        Rig rig(slave_ram);
        std::shared_ptr<FileObject> first, second;
        ASSERT_EQ(rig.open("\\S\\sSA(#100)", first), STATUS_SUCCESS) << rig.said_all();
        transfer::testing::User other{.pid = 300, .tid = 301};
        ASSERT_EQ(rig.open("\\S\\sSA(#100)", second, false, other), STATUS_SUCCESS) << rig.said_all();
        const SlaveMemoryAssignments a = rig.first_read(second, 40);
        ASSERT_NE(a.caller_mapping, 0u);
        auto& mappings = rig.sys->dispatch.caller_mappings();
        EXPECT_FALSE(mappings.claim(a.caller_mapping, 1000, 100));  // not the opener
        auto granted = mappings.claim(a.caller_mapping, 1000, 300);
        ASSERT_TRUE(granted);
        EXPECT_FALSE(granted->read_only);
        EXPECT_EQ(granted->length, 0x100u);
        ASSERT_EQ(granted->pages.size(), 1u);  // the page that holds the file's bytes, no more
        // What the opener maps is the memory the bus sees.
        {
            mapped::testing::GrantView view(*granted, PROT_READ | PROT_WRITE);
            ASSERT_NE(view.base, nullptr) << view.error;
            std::memcpy(view.bytes(), "mapped", 6);
            EXPECT_EQ(rig.remote_read(sim::vme::am::kA24NonPrivData, a.vme_user_offset, 6), "mapped");
        }
        // Kernel clients get an address, not a grant; the grant goes at close.
        rig.sys->close(second);
        EXPECT_FALSE(mappings.claim(a.caller_mapping, 1000, 300));
        EXPECT_EQ(mappings.size(), 1u);  // the first open's
        rig.sys->close(first);
        EXPECT_EQ(mappings.size(), 0u);
    }
}

TEST(SlaveFiles, WithoutSlaveRamTheMemoryIsACommonBuffer) {
    Rig rig(0);
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open(kEdgeName, f), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(f);
    const std::uint64_t local = rig.part(f).local_start;
    EXPECT_GE(local, kDmaBase);
    EXPECT_LT(local, kDmaBase + kDmaLength);
    EXPECT_EQ(local % 0x10000, 0u);
    EXPECT_EQ(rig.part(f).flags & grammar::slave_flags::io_space_mapped_memory, 0u);
    ASSERT_TRUE(rig.remote_write(am::kA32NonPrivData, a.vme_low + 3, "dma"));
    EXPECT_EQ(ram_text(rig, local + 3, 3), "dma");
    std::string got;
    ASSERT_EQ(rig.sys->read(f, 3, 3, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "dma");
    // Taken while the file is still open, as the close has to be measured against it. The 20000h
    // bytes that return are twice the 64 KB window: a block of two units holds one aligned unit
    // wherever it starts.
    const std::uint64_t free_before_close = rig.sys->hal.contiguous_ram().free_bytes();
    rig.sys->close(f);
    EXPECT_EQ(rig.sys->hal.contiguous_ram().free_bytes(), free_before_close + 0x20000);
}

TEST(SlaveFiles, A16WindowsAreFourKilobytes) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open("\\S\\sIA(#10)", f), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(f);
    // Only 10h bytes are asked for but 1000h are mapped, as the unit in A16 is smaller than the 64
    // KB of the A32 tests. The memory follows the same unit: 2000000h - 1000h = 1FFF000h.
    EXPECT_EQ(a.vme_high - a.vme_low, 0xFFFu);
    EXPECT_EQ(a.vme_low % 0x1000, 0u);
    EXPECT_EQ(rig.part(f).local_start, kSlaveRamBase + kSlaveRamLength - 0x1000);
    ASSERT_TRUE(rig.remote_write(am::kA16NonPriv, a.vme_low + 1, "a16"));
    std::string got;
    ASSERT_EQ(rig.sys->read(f, 16, 0, got), STATUS_SUCCESS);
    // The literal needs its length of 4, since it starts with a zero byte and would otherwise make
    // an empty string. The write went to offset 1, so offset 0 and the 12 bytes after "a16" are
    // still zero.
    EXPECT_EQ(got, std::string("\0a16", 4) + std::string(12, '\0'));
    rig.sys->close(f);
}

TEST(SlaveFiles, EndOfFileAndCutTransfers) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open("\\S\\sSA(#100)", f), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(f);
    const std::uint64_t local = rig.part(f).local_start;
    // Starts at a value no result here can have, so the check for 0 proves that the refused write
    // sets the count itself.
    std::uint64_t written = 99;
    EXPECT_EQ(rig.sys->write(f, "past", 0x100, &written), STATUS_END_OF_FILE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(ram_text(rig, local + 0x100, 4), std::string(4, '\0'));  // nothing changed
    // Nine bytes from FCh would end at 105h, but the file ends at 100h. 100h - FCh = 4 bytes are
    // written and reported with success; a transfer that starts at the end gets STATUS_END_OF_FILE
    // instead.
    EXPECT_EQ(rig.sys->write(f, "acrossend", 0xFC, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, 4u);
    // The memory past the file's end is in the same 64 KB unit and may serve another open, so the
    // cut must leave those four bytes at zero.
    EXPECT_EQ(ram_text(rig, local + 0xFC, 8), std::string("acro") + std::string(4, '\0'));
    std::string got;
    EXPECT_EQ(rig.sys->read(f, 16, 0xFE, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "ro");
    EXPECT_EQ(rig.sys->read(f, 16, 0x100, got), STATUS_END_OF_FILE);
    EXPECT_EQ(rig.remote_read(am::kA24NonPrivData, a.vme_low + 0xFC, 4), "acro");
    rig.sys->close(f);
}

TEST(SlaveFiles, TheFirstReadIsCutToItsLengthAndWideInA64) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open("\\S\\sEA(#20)", f), STATUS_SUCCESS) << rig.said_all();
    std::string got;
    ASSERT_EQ(rig.sys->read(f, 6, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got.size(), 6u);
    rig.sys->close(f);

    std::shared_ptr<FileObject> wide;
    ASSERT_EQ(rig.open("\\S\\s6Z(123456780000)A(#20)", wide), STATUS_SUCCESS) << rig.said_all();
    // Even a short read gets 64-bit fields in A64.
    ASSERT_EQ(rig.sys->read(wide, 20, 0, got), STATUS_SUCCESS);
    // Bytes 8 to 15 are the second 64-bit field, lowest byte first: 123456780000h is stored as 00
    // 00 78 56 34 12 00 00. A 32-bit field couldn't hold this address.
    EXPECT_EQ(got.substr(8, 8), std::string("\0\0\x78\x56\x34\x12\0\0", 8));
    rig.sys->close(wide);
    ASSERT_EQ(rig.open("\\S\\s6Z(123456780000)A(#20)", wide), STATUS_SUCCESS) << rig.said_all();
    ASSERT_EQ(rig.sys->read(wide, 32, 0, got), STATUS_SUCCESS);
    ASSERT_EQ(got.size(), 32u);
    const auto a = SlaveMemoryAssignments::decode(std::span(reinterpret_cast<const std::uint8_t*>(got.data()), 32));
    EXPECT_EQ(a.vme_user_offset, 0x123456780000u);
    EXPECT_EQ(a.vme_low, 0x123456780000u);
    EXPECT_EQ(a.vme_high, 0x12345678FFFFu);
    rig.sys->close(wide);
    // Placed by the system in the whole of A64.
    ASSERT_EQ(rig.open("\\S\\s6A(#20)", wide), STATUS_SUCCESS) << rig.said_all();
    const auto placed = rig.first_read(wide, 32);
    EXPECT_EQ(placed.vme_low, 0u);
    EXPECT_EQ(placed.vme_high, 0xFFFFu);
    rig.sys->close(wide);
}

TEST(SlaveFiles, DisablingIsRefusedWhileSlaveFilesAreOpen) {
    Rig rig;
    std::shared_ptr<FileObject> f, x, later;
    ASSERT_EQ(rig.open(kEdgeName, f), STATUS_SUCCESS);
    EXPECT_EQ(rig.open("\\S\\X", x), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(
        rig.said("As there are already ongoing VME slave operations, the VME slave interface can't be disabled."));
    rig.sys->close(f);
    ASSERT_EQ(rig.open("\\S\\X", x), STATUS_SUCCESS);
    // It offers nothing: zeros, then end of file.
    EXPECT_EQ(rig.first_read(x), SlaveMemoryAssignments{});
    std::string got;
    EXPECT_EQ(rig.sys->read(x, 4, 0, got), STATUS_END_OF_FILE);
    EXPECT_EQ(rig.open(kEdgeName, later), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(rig.said("A supervisory process disabled all VME slave operations."));
    // Through the V drive a refusal is an access denial.
    EXPECT_EQ(rig.sys->open_vdrive(kEdgeName, later), STATUS_ACCESS_DENIED);
    rig.sys->close(x);
    ASSERT_EQ(rig.sys->open_vdrive(kEdgeName, later), STATUS_SUCCESS);
    rig.sys->close(later);
}

TEST(SlaveFiles, ASecondOpenOfTheSameRangeSharesMemoryAndTheLastCloseReleases) {
    Rig rig;
    std::shared_ptr<FileObject> first, second;
    ASSERT_EQ(rig.open("\\S\\sSp(N)A(#100)", first), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(first);
    char name[64];
    // The second name gives the first window's address with Z, in hex without a prefix, so both
    // opens aim at one range. With p(N) they share the bytes too, unlike the opens with permission
    // A in the next test.
    std::snprintf(name, sizeof name, "\\S\\sSp(N)Z(%llx)A(#100)", static_cast<unsigned long long>(a.vme_low));
    ASSERT_EQ(rig.open(name, second), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments b = rig.first_read(second);
    EXPECT_EQ(b.vme_low, a.vme_low);
    EXPECT_EQ(b.vme_user_offset, a.vme_user_offset);
    EXPECT_EQ(rig.files->windows(), 1u);
    EXPECT_EQ(slave_bus().offers, 1);
    EXPECT_EQ(rig.part(second).local_start, rig.part(first).local_start);
    // A byte written through one reads back through the other.
    ASSERT_EQ(rig.sys->write(first, "Q", 7), STATUS_SUCCESS);
    std::string got;
    ASSERT_EQ(rig.sys->read(second, 1, 7, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "Q");

    // The window stays while one user is left.
    rig.sys->close(first);
    EXPECT_EQ(slave_bus().releases, 0);
    bool ok = false;
    EXPECT_EQ(rig.remote_read(am::kA24NonPrivData, a.vme_low + 7, 1, &ok), "Q");
    EXPECT_TRUE(ok);
    rig.sys->close(second);
    EXPECT_EQ(slave_bus().releases, 1);
    EXPECT_EQ(mapped_windows(), 0u);
    // ok is still true from the read before, so the check below holds only if this read clears it.
    rig.remote_read(am::kA24NonPrivData, a.vme_low + 7, 1, &ok);
    EXPECT_FALSE(ok);  // nobody answers: a bus error
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength}}));
}

TEST(SlaveFiles, IdenticalNamesWithPermissionAShareTheWindowNotTheBytes) {
    Rig rig;
    std::shared_ptr<FileObject> first, second;
    ASSERT_EQ(rig.open("\\S\\sSA(#100)", first), STATUS_SUCCESS);
    ASSERT_EQ(rig.open("\\S\\sSA(#100)", second), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(first);
    const SlaveMemoryAssignments b = rig.first_read(second);
    EXPECT_EQ(b.vme_low, a.vme_low);
    // Both opens are served from one 64 KB unit: the first holds its first 100h bytes, the second
    // the next 100h. The write to vme_low + 100h must then appear at offset 0 of the second file
    // and not in the first.
    EXPECT_EQ(b.vme_user_offset, a.vme_user_offset + 0x100);
    EXPECT_EQ(rig.files->windows(), 1u);
    ASSERT_TRUE(rig.remote_write(am::kA24NonPrivData, a.vme_low + 0x100, "B"));
    std::string got;
    ASSERT_EQ(rig.sys->read(second, 1, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "B");
    ASSERT_EQ(rig.sys->read(first, 1, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(got, std::string(1, '\0'));
    rig.sys->close(first);
    rig.sys->close(second);
    EXPECT_EQ(slave_bus().releases, 1);
}

// The format must hold exactly two conversions, each for an unsigned long long such as %llX; the
// casts make the arguments match on platforms where uint64_t is another type. Text past 199
// characters would be cut.
std::string format_hex(const char* format, std::uint64_t a, std::uint64_t b) {
    char text[200];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
    return text;
}

TEST(SlaveFiles, OverlapRefusalsAtAGivenBase) {
    Rig rig;
    std::shared_ptr<FileObject> first, wide, f;
    ASSERT_EQ(rig.open("\\S\\sSp(N)Z(40000)A(#100)", first), STATUS_SUCCESS) << rig.said_all();
    // Two units of memory behind 80000h-9FFFFh.
    ASSERT_EQ(rig.open("\\S\\sSp(N)Z(80000)A(#20000)", wide), STATUS_SUCCESS) << rig.said_all();
    const std::uint64_t wide_local = rig.part(wide).local_start;
    char other_name[64];
    std::snprintf(other_name, sizeof other_name, "\\S\\sSp(N)Z(80000)A(%llx#100)",
                  static_cast<unsigned long long>(wide_local + 0x10000));
    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        // The second unit of that memory, but at the first unit's address.
        {other_name,
         format_hex("Can't assign slave memory because the requested VME space is already mapped within physical "
                    "addresses %llXh - %llXh.",
                    wide_local, wide_local + 0x1FFFF)},
        {"\\S\\sSp(N)Z(80000)A(100000#100)",
         format_hex("Can't lower pre-existing physical map (from %llXh to %llXh.  See p(N) option.", wide_local,
                    0x100000)},
        {"\\S\\sSp(N)t(S)Z(40000)A(#100)",
         format_hex("The VME range %llXh - %llXh is already mapped with options different than this new request.",
                    0x40000, 0x4FFFF)},
        {"\\S\\sSp(N)Z(48000)A(#10000)",
         "The existing VME slave range 40000h - 4FFFFh only partially overlaps the requested range 40000h - 5FFFFh.  "
         "Use the p(N) option to resolve this."},
    };
    for (const Case& c : cases) {
        rig.sys->said.clear();
        EXPECT_EQ(rig.open(c.name, f), STATUS_NO_SUCH_FILE) << c.name;
        ASSERT_EQ(rig.sys->said.size(), 1u) << c.name << "\n" << rig.said_all();
        EXPECT_EQ(rig.sys->said[0], c.message) << c.name;
    }
    // With B the same refusal is silent and the window goes elsewhere.
    rig.sys->said.clear();
    ASSERT_EQ(rig.open("\\S\\sSp(N)t(S)B(40000)A(#100)", f), STATUS_SUCCESS) << rig.said_all();
    EXPECT_TRUE(rig.sys->said.empty()) << rig.said_all();
    EXPECT_NE(rig.first_read(f).vme_low, 0x40000u);
    EXPECT_EQ(rig.files->windows(), 3u);
    rig.sys->close(f);
    rig.sys->close(wide);
    rig.sys->close(first);
}

TEST(SlaveFiles, PermissionsDecideWhoSharesAWindow) {
    Rig rig;
    std::shared_ptr<FileObject> owner;
    transfer::testing::User first{.pid = 100, .tid = 101};
    ASSERT_EQ(rig.open("\\S\\sSp(P)Z(40000)A(#100)", owner, false, first), STATUS_SUCCESS) << rig.said_all();
    const std::uint64_t local = rig.part(owner).local_start;
    struct Case {
        const char* what;
        transfer::testing::User who;
        bool kernel;
        bool shares;
    };
    const Case cases[] = {
        {"the same process", {.pid = 100, .tid = 102}, false, true},
        {"another process", {.pid = 200, .tid = 201}, false, false},
        {"a kernel client", {.pid = 0, .tid = 5}, true, true},
    };
    for (const Case& c : cases) {
        rig.sys->said.clear();
        std::shared_ptr<FileObject> f;
        const NTSTATUS st = rig.open("\\S\\sSZ(40000)A(#100)", f, c.kernel, c.who);
        if (!c.shares) {
            EXPECT_EQ(st, STATUS_NO_SUCH_FILE) << c.what;
            ASSERT_EQ(rig.sys->said.size(), 1u) << c.what << rig.said_all();
            EXPECT_NE(rig.sys->said[0].find("is already reserved to process 64h"), std::string::npos)
                << rig.sys->said[0];
            continue;
        }
        ASSERT_EQ(st, STATUS_SUCCESS) << c.what << rig.said_all();
        EXPECT_EQ(rig.part(f).local_start, local) << c.what;
        EXPECT_EQ(rig.files->windows(), 1u) << c.what;
        rig.sys->close(f);
    }
    rig.sys->close(owner);
}

TEST(SlaveFiles, ARetryThatFailsAgainEndsWithTheFreeSpaceMessage) {
    Rig rig;
    slave_bus().offer_result = backends::kSlaveNoFreeWindow;
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(rig.open("\\S\\sSB(40000)A(#100)", f), STATUS_NO_SUCH_FILE);
    EXPECT_EQ(slave_bus().offers, 2);  // the attempt and one retry
    ASSERT_FALSE(rig.sys->said.empty());
    EXPECT_EQ(rig.sys->said.back(), msg::no_space);
    // Memory of both attempts went back.
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength}}));

    // A refusal by the back-end without B, with its own message.
    slave_bus().offer_result = backends::kSlaveRefused;
    rig.sys->said.clear();
    EXPECT_EQ(rig.open("\\S\\sSA(#100)", f), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(rig.said(msg::offer_refused)) << rig.said_all();
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength}}));
    // A failed open must leave neither memory nor a file behind, or repeated failures would use up
    // the slave RAM.
    EXPECT_EQ(rig.sys->dispatch.open_files(), 0u);
}

TEST(SlaveFiles, TheSlaveRamTableGrowsFromThePoolAndSaysSoWhenItCannot) {
    // 32 MB of slave RAM; every other unit given to an open splits a free
    // range off, so the 128th open needs more room than the table has.
    Rig rig(0x2000000, 0x2000000);
    std::vector<std::shared_ptr<FileObject>> open;
    // The odd units are taken: i = 0 gives 10000h, i = 1 gives 30000h, and so on. Each one leaves
    // the even unit below it free as a separate range, so n opens make n + 1 ranges and 127 opens
    // fill the 128 entries.
    const auto name = [](std::size_t i) {
        char text[64];
        std::snprintf(text, sizeof text, "\\S\\sER(%zx#100)", (2 * i + 1) * 0x10000);
        return std::string(text);
    };
    for (std::size_t i = 0; i < 127; ++i) {
        open.emplace_back();
        ASSERT_EQ(rig.open(name(i), open.back()), STATUS_SUCCESS) << i << rig.said_all();
    }
    EXPECT_EQ(rig.files->slave_ram().ranges().size(), 128u);
    EXPECT_EQ(rig.files->slave_ram().room(), 128u);
    // 1 makes the next pool allocation fail, and 0 further down turns the failure off again. It is
    // set only after the 127 opens, as an allocation made earlier would use it up.
    rig.sys->kernel.pool().fail_nth_allocation(1);
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(rig.open(name(127), f), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(rig.said(msg::table_full)) << rig.said_all();
    // The count must be unchanged: a split either records both remaining ranges or doesn't happen.
    // A half-made one would lose free memory.
    EXPECT_EQ(rig.files->slave_ram().ranges().size(), 128u);
    rig.sys->kernel.pool().fail_nth_allocation(0);
    // With the pool back the table grows by 128.
    ASSERT_EQ(rig.open(name(127), f), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.files->slave_ram().room(), 256u);
    open.push_back(f);
    for (auto& o : open) rig.sys->close(o);
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{0x2000000, 0x2000000}}));
}

TEST(SlaveFiles, TheBackEndMayPlaceTheWindow) {
    Rig rig;
    // This address differs from the 0h the driver picks by itself in the second half of the test,
    // so a window at 250000h can only come from the back-end.
    slave_bus().match_at = 0x250000;
    std::shared_ptr<FileObject> f;
    ASSERT_EQ(rig.open("\\S\\sSA(#100)", f), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.first_read(f).vme_low, 0x250000u);
    EXPECT_GE(slave_bus().matches, 1);
    rig.sys->close(f);
    // No fit (null): the first aligned free address.
    slave_bus().match_at.reset();
    ASSERT_EQ(rig.open("\\S\\sSA(#100)", f), STATUS_SUCCESS);
    EXPECT_EQ(rig.first_read(f).vme_low, 0u);
    rig.sys->close(f);
}

TEST(SlaveFiles, LockLevelsHoldTheBusAroundTheCopy) {
    struct Case {
        const char* name;
        bool locks;
    };
    const Case cases[] = {
        {"\\S\\sSL0A(#100)", false},
        {"\\S\\sSL1A(#100)", true},
        {"\\S\\sSL3A(#100)", true},
        {"\\S\\sSL4A(#100)", true},  // as level 3
    };
    for (const Case& c : cases) {
        // A new rig per case, since the recorded bus calls are compared as a whole list and calls
        // left from an earlier case would break the match.
        Rig rig;
        std::shared_ptr<FileObject> f;
        ASSERT_EQ(rig.open(c.name, f), STATUS_SUCCESS) << c.name;
        rig.first_read(f);
        std::string got;
        ASSERT_EQ(rig.sys->write(f, "xy", 0), STATUS_SUCCESS);
        ASSERT_EQ(rig.sys->read(f, 2, 0, got), STATUS_SUCCESS);
        EXPECT_EQ(got, "xy");
        using Calls = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
        // The write and the read each add {12, 1} followed by {12, 2}, so the bus is let go before
        // the next transfer starts. The first read above adds nothing, as it copies no slave
        // memory.
        const Calls locked = {{12, 1}, {12, 2}, {12, 1}, {12, 2}};
        EXPECT_EQ(slave_bus().bus_locks, c.locks ? locked : Calls{}) << c.name;
        // The back-end's controls are called below the raised level.
        for (std::uint8_t irql : slave_bus().bus_lock_irqls) EXPECT_EQ(irql, PASSIVE_LEVEL) << c.name;
        rig.sys->close(f);
    }
}

TEST(SlaveFiles, RegistersAndTheLocationMonitor) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(rig.open("\\S\\sSF", f), STATUS_NO_SUCH_FILE);
    EXPECT_TRUE(rig.said("This processor can not map VME interface control registers."));
    // The bridge's register block (here a page of RAM standing for it) may
    // be offered by anyone, outside the slave RAM.
    slave_bus().register_address = 0x800000;
    ASSERT_EQ(rig.open("\\S\\sSF", f), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments a = rig.first_read(f);
    EXPECT_EQ(rig.part(f).local_start, 0x800000u);
    ASSERT_TRUE(rig.remote_write(am::kA24NonPrivData, a.vme_user_offset + 0x10, "reg"));
    std::string got;
    ASSERT_EQ(rig.sys->read(f, 3, 0x10, got), STATUS_SUCCESS);
    EXPECT_EQ(got, "reg");
    EXPECT_EQ(rig.sys->read(f, 1, 0x1000, got), STATUS_END_OF_FILE);  // 4 KB offered
    rig.sys->close(f);
    // The offered block lies at 800000h, below the slave RAM at 1F00000h, so its close must not
    // give anything back to the table.
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength}}));

    // The location monitor has no local memory: after the addresses, end
    // of file.
    slave_bus().location_monitor = true;
    ASSERT_EQ(rig.open("\\S\\sSM", f), STATUS_SUCCESS) << rig.said_all();
    const SlaveMemoryAssignments lm = rig.first_read(f);
    EXPECT_EQ(lm.vme_high - lm.vme_low, 0xFFFFu);
    EXPECT_EQ(rig.sys->read(f, 4, 0, got), STATUS_END_OF_FILE);
    EXPECT_EQ(rig.sys->write(f, "x", 0), STATUS_END_OF_FILE);
    EXPECT_EQ(rig.files->slave_ram().ranges(), (std::vector<FreeRange>{{kSlaveRamBase, kSlaveRamLength}}));
    rig.sys->close(f);
}

TEST(SlaveFiles, GivenLocalMemory) {
    Rig rig;
    std::shared_ptr<FileObject> f;
    // Inside the slave RAM, relative to its base: reserved while offered.
    ASSERT_EQ(rig.open("\\S\\sSR(10000#100)", f), STATUS_SUCCESS) << rig.said_all();
    EXPECT_EQ(rig.part(f).local_start, kSlaveRamBase + 0x10000);
    EXPECT_FALSE(rig.files->slave_ram().check(kSlaveRamBase + 0x10000, 1));
    const SlaveMemoryAssignments a = rig.first_read(f);
    ASSERT_TRUE(rig.remote_write(am::kA24NonPrivData, a.vme_user_offset, "R"));
    EXPECT_EQ(ram_text(rig, kSlaveRamBase + 0x10000, 1), "R");
    rig.sys->close(f);
    EXPECT_TRUE(rig.files->slave_ram().check(kSlaveRamBase, kSlaveRamLength));

    struct Case {
        const char* name;
        bool kernel;
        std::string_view message;  // empty: accepted
    };
    const Case cases[] = {
        {"\\S\\sSA(100000#100)", false, msg::not_in_slave_ram},
        {"\\S\\sSA(100000#100)", true, ""},  // kernel mode may use other memory
        {"\\S\\sSI(#100)", false, msg::io_auto},
        {"\\S\\sSI(300#10)", false, msg::io_kernel_only},  // host ports are not for everyone
        {"\\S\\sSI(300#10)", true, ""},
        {"\\S\\s6A(FFFFFFFFFFFFFF00#200)", true,
         "The slave range from FFFFFFFFFFFFFF00h for 200h bytes runs past the end of the address space."},
        {"\\S\\sIZ(FFF0)A(#100)", false, msg::no_space},
    };
    for (const Case& c : cases) {
        rig.sys->said.clear();
        const NTSTATUS st = rig.open(c.name, f, c.kernel);
        if (c.message.empty()) {
            EXPECT_EQ(st, STATUS_SUCCESS) << c.name << "\n" << rig.said_all();
            if (st == STATUS_SUCCESS) rig.sys->close(f);
            continue;
        }
        EXPECT_EQ(st, STATUS_NO_SUCH_FILE) << c.name;
        EXPECT_TRUE(rig.said(c.message)) << c.name << "\n" << rig.said_all();
    }
    EXPECT_EQ(mapped_windows(), 0u);
}

}  // namespace
}  // namespace tarnwick::slave::testing
