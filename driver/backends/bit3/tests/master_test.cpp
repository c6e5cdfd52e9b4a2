// Mapped requests and file transfers on the adapter: the map registers a
// request takes and shares, the largest window, the refusals and their
// messages, the dual-port RAM, the address modifiers; transfers checked in
// the memory boards and the cycle log, and the faults of the link in the
// middle of a transfer.

#include "driver/backends/bit3/tests/fixture.h"
#include "sim/vme/address_modifier.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using grammar::CycleKind;
using grammar::TransferType;
using grammar::TransferWidth;
using grammar::VmeSpace;
using platform::STATUS_DEVICE_DATA_ERROR;
namespace am = sim::vme::am;

class Mapped : public ::testing::Test {
protected:
    void SetUp() override { a.bring_up(); }
    // A mapped request record of a master part.
    std::unique_ptr<grammar::Request> request(const grammar::MasterPart& m) {
        auto r = std::make_unique<grammar::Request>();
        r->kind = grammar::RequestKind::mapped;
        r->part = m;
        return r;
    }
    bool open(grammar::Request& r) { return a.ctx.ops().Vendor_Open_Master(a.ctx, r); }
    void close(grammar::Request& r) { a.ctx.ops().Vendor_Close_Master(a.ctx, r); }
    Adapter a;
};

TEST_F(Mapped, SamePageSharesOneRegisterUntilBothClose) {
    auto first = request(master_range(VmeSpace::a32, 0xA010, 0x10));
    auto second = request(master_range(VmeSpace::a32, 0xA800, 0x100));
    auto other = request(master_range(VmeSpace::a24, 0xA000, 0x10));
    ASSERT_TRUE(open(*first));
    ASSERT_TRUE(open(*second));
    ASSERT_TRUE(open(*other));
    EXPECT_EQ(first->master()->window.physical, a.state().window_base + 0x010);
    EXPECT_EQ(second->master()->window.physical, a.state().window_base + 0x800) << "the same register";
    EXPECT_EQ(other->master()->window.physical, a.state().window_base + 0x1000) << "another code: another register";
    EXPECT_EQ(a.adapter().map_register(0), map_word(0xA000, am::kA32NonPrivData, kFunctionVme, false));
    EXPECT_EQ(a.adapter().map_register(1), map_word(0xA000, am::kA24NonPrivData, kFunctionVme, false));
    // Through the window: the A32 memory board at A000h.
    hal::write_register_ulong(first->master()->window.system_view->base(), 0x44332211);
    EXPECT_EQ(a.memory("a32-memory").peek(0x2010, 4), 0x11223344u);
    close(*first);
    EXPECT_EQ(a.adapter().map_register(0) & kInvalid, 0u) << "still used by the second";
    close(*second);
    EXPECT_EQ(a.adapter().map_register(0) & kInvalid, kInvalid);
    close(*other);
}

// Registers 0..8189 serve mapped requests: 8190 pages, the message's
// 32 MB less 8 KB, fit; one page more does not.
TEST_F(Mapped, LargestWindowIs32MbLess8Kb) {
    auto largest = request(master_range(VmeSpace::a32, 0x10000000, 8190ull * kPageBytes));
    ASSERT_TRUE(open(*largest));
    EXPECT_EQ(a.adapter().map_register(8189),
              map_word(0x10000000 + 8189ull * kPageBytes, am::kA32NonPrivData, kFunctionVme, false));
    EXPECT_EQ(a.adapter().map_register(8190) & kInvalid, kInvalid) << "file I/O's registers stay apart";
    close(*largest);
    auto too_big = request(master_range(VmeSpace::a32, 0x10000000, 8190ull * kPageBytes + 1));
    EXPECT_FALSE(open(*too_big));
    EXPECT_TRUE(
        a.said_text("The Bit3 can map at most 32MB-8K of VME at any given moment.  This request of 31 MB is "
                    "too big (try using sliding window banking, use a smaller bank size)."));
    // A bank of the range is what takes registers.
    grammar::MasterPart banked = master_range(VmeSpace::a32, 0x10000000, 0x4000000);
    banked.bank_size = 0x10000;
    banked.current_bank = 3;
    auto bank = request(banked);
    ASSERT_TRUE(open(*bank));
    EXPECT_EQ(a.adapter().map_register(15),
              map_word(0x10030000 + 15 * kPageBytes, am::kA32NonPrivData, kFunctionVme, false));
    close(*bank);
}

TEST_F(Mapped, NoRoomLeftIsSaid) {
    auto big = request(master_range(VmeSpace::a32, 0x10000000, 8000ull * kPageBytes));
    ASSERT_TRUE(open(*big));
    auto more = request(master_range(VmeSpace::a32, 0x20000000, 400ull * kPageBytes));
    EXPECT_FALSE(a.ctx.ops().Vendor_Check_Master(a.ctx, *more->master()));
    EXPECT_TRUE(
        a.said_text("There are not enough free or compatible otherwise allocated Bit 3 map registers to "
                    "complete this request.  (Maybe use banking with a smaller bank size?)"));
    // Pages the big one already steers are shared.
    auto inside = request(master_range(VmeSpace::a32, 0x10000000 + 7000ull * kPageBytes, 1000ull * kPageBytes));
    EXPECT_TRUE(open(*inside));
    EXPECT_EQ(inside->master()->window.physical, a.state().window_base + 7000ull * kPageBytes);
    close(*inside);
    close(*big);
}

TEST_F(Mapped, RefusalsNameTheirReason) {
    struct Case {
        const char* message;
        void (*change)(grammar::MasterPart&);
    } cases[] = {
        {"The Bit3 VME board is currently set for bus request level 3, it can't satisfy level 1 too.",
         [](grammar::MasterPart& m) { m.request_level = 1; }},
        {"read cycles can't be disabled.", [](grammar::MasterPart& m) { m.read_cycle = CycleKind::none; }},
        {"read and write cycles must be the same type.",
         [](grammar::MasterPart& m) { m.write_cycle = CycleKind::supervisory; }},
        {"Parameter error: The Bit3 board does not support mapped memory posted writes, only coupled.",
         [](grammar::MasterPart& m) { m.posted_writes = true; }},
        {"Parameter error: The Bit3 board does not support D64 mapped memory.",
         [](grammar::MasterPart& m) { m.width = TransferWidth::d64; }},
        {"The Bit3 card has no built-in AM code for A16 block transfer cycles.",
         [](grammar::MasterPart& m) {
             m.space = VmeSpace::a16;
             m.transfer_type = TransferType::block;
         }},
        {"The Bit3 card has no built-in AM code for A16 program transfer cycles.",
         [](grammar::MasterPart& m) {
             m.space = VmeSpace::a16;
             m.program_cycles = true;
         }},
        {"The Bit3 617 can only reach VME A16, A24, A32 or user AM space.",
         [](grammar::MasterPart& m) { m.space = VmeSpace::a64; }},
    };
    for (const Case& c : cases) {
        grammar::MasterPart m = master_range(VmeSpace::a32, 0xA000, 0x100);
        c.change(m);
        a.said.clear();
        EXPECT_FALSE(a.ctx.ops().Vendor_Check_Master(a.ctx, m)) << c.message;
        EXPECT_TRUE(a.said_text(c.message)) << c.message;
    }
}

TEST_F(Mapped, AddressModifierOfEveryKindOfCycle) {
    struct Case {
        VmeSpace space;
        bool super, program;
        TransferType type;
        std::uint32_t am;
    } cases[] = {
        {VmeSpace::a16, false, false, TransferType::single, 0x29},
        {VmeSpace::a16, true, false, TransferType::single, 0x2D},
        {VmeSpace::a24, false, false, TransferType::single, 0x39},
        {VmeSpace::a24, true, true, TransferType::single, 0x3E},
        {VmeSpace::a24, false, false, TransferType::block, 0x3B},
        {VmeSpace::a24, true, false, TransferType::multiblock, 0x3C},
        {VmeSpace::a32, false, true, TransferType::single, 0x0A},
        {VmeSpace::a32, true, false, TransferType::block, 0x0F},
        {VmeSpace::a32, false, false, TransferType::multiblock, 0x08},
        {VmeSpace::user_am, false, false, TransferType::single, 0x13},
    };
    for (const Case& c : cases) {
        grammar::MasterPart m = master_range(c.space, 0x1000, 0x10);
        m.read_cycle = m.write_cycle = c.super ? CycleKind::supervisory : CycleKind::non_privileged;
        m.program_cycles = c.program;
        m.transfer_type = c.type;
        m.user_am = 0x13;
        auto r = request(m);
        ASSERT_TRUE(open(*r)) << std::hex << c.am;
        EXPECT_EQ(a.adapter().map_register(0) >> 6 & 0x3F, c.am);
        close(*r);
    }
}

TEST(DualPort, InsideTheRamTheCardAnswersItself) {
    Adapter a("dual_port_size = 64K\ndual_port_space = A32\ndual_port_base = 0x40000000\n");
    a.set_value("B3_DUALPORT_LOW", 0x40000000);
    a.set_value("B3_DUALPORT_HIGH", 0x4000FFFF);
    a.bring_up();
    auto r = std::make_unique<grammar::Request>();
    r->kind = grammar::RequestKind::mapped;
    r->part = master_range(VmeSpace::a32, 0x40001000, 0x100);
    ASSERT_TRUE(a.ctx.ops().Vendor_Open_Master(a.ctx, *r));
    EXPECT_EQ(a.adapter().map_register(0), map_word(0x40001000, am::kA32NonPrivData, kFunctionDualPort, false));
    a.bus().clear_log();
    hal::write_register_ulong(r->master()->window.system_view->base(), 0x04030201);
    EXPECT_TRUE(a.bus().log().empty()) << "no VME cycle";
    EXPECT_EQ(a.adapter().dual_port()->peek(0x1000, 4), 0x01020304u);
    a.ctx.ops().Vendor_Close_Master(a.ctx, *r);
    // File I/O reaches it the same way, and the other space goes to VME.
    const grammar::MasterPart file = master_range(VmeSpace::a32, 0x40002000, 4);
    std::vector<std::byte> word{std::byte{9}, std::byte{8}, std::byte{7}, std::byte{6}};
    EXPECT_EQ(a.transfer(file, word, true).status, 0);
    EXPECT_EQ(a.adapter().dual_port()->peek(0x2000, 4), 0x09080706u);
    // Partly inside: refused with what the RAM has.
    struct Case {
        std::uint64_t start, length;
        const char* message;
    } cases[] = {
        {0x4000FF00, 0x200,
         "Bit3 requests which partly map dual port ram can't exceed installed ram (wanted 400100FFh > have "
         "4000FFFFh)."},
        {0x3FFFFF00, 0x200,
         "Bit3 requests which partly map dual port ram can't begin before the lowest dual port address (wanted "
         "3FFFFF00h, have 40000000h."},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(a.ctx.ops().Vendor_Check_Master(a.ctx, master_range(VmeSpace::a32, c.start, c.length)));
        EXPECT_TRUE(a.said_text(c.message)) << c.message;
    }
    a.said.clear();
    EXPECT_TRUE(a.ctx.ops().Vendor_Check_Master(a.ctx, master_range(VmeSpace::a24, 0x3FFF00, 0x200)));
}

// ---- file transfers

class Transfers : public Mapped {};

TEST_F(Transfers, PiecesSteerTheLastPageAcrossVmePages) {
    constexpr std::uint64_t kAt = 0x9FF8, kCount = 0x2010;
    std::vector<std::byte> data(kCount), back(kCount);
    for (std::size_t i = 0; i < kCount; ++i) data[i] = std::byte((i * 7 + 3) & 0xFF);
    const grammar::MasterPart m = master_range(VmeSpace::a32, kAt, kCount);
    a.bus().clear_log();
    const TransferResult w = a.transfer(m, data, true);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.bytes_done, kCount);
    EXPECT_EQ(std::memcmp(a.memory("a32-memory").bytes().data() + (kAt - 0x8000), data.data(), kCount), 0);
    std::uint64_t next = kAt;
    for (const auto& e : a.bus().log()) {
        EXPECT_EQ(e.address, next);
        EXPECT_EQ(e.am, am::kA32NonPrivData);
        EXPECT_EQ(sim::vme::bytes_of(e.width), 4u);
        next += e.size;
    }
    EXPECT_EQ(next, kAt + kCount);
    EXPECT_EQ(a.adapter().map_register(kFileIoRegister), map_word(0xC000, am::kA32NonPrivData, kFunctionVme, false));
    const TransferResult r = a.transfer(m, back, false);
    EXPECT_EQ(r.bytes_done, kCount);
    EXPECT_EQ(back, data);
}

TEST_F(Transfers, SwappedFileReversesEachUnit) {
    grammar::MasterPart m = master_range(VmeSpace::a24, 0x100, 8);
    m.byte_swap = true;
    std::vector<std::byte> data{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                                std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
    ASSERT_EQ(a.transfer(m, data, true).status, 0);
    EXPECT_EQ(a.memory("a24-memory").peek(0x100, 8), 0x0403020108070605ull);
}

TEST_F(Transfers, SpecialCyclesAreRefusedOrStandIn) {
    grammar::MasterPart m = master_range(VmeSpace::a32, 0xA000, 4);
    m.read_modify_write = true;
    std::vector<std::byte> data(4);
    for (bool write : {true, false}) {
        const TransferResult r = a.transfer(m, data, write);
        EXPECT_EQ(r.status, STATUS_DEVICE_DATA_ERROR);
        EXPECT_EQ(r.bytes_done, 0u);
    }
    EXPECT_TRUE(a.said_text("The Bit3 617 can't do ADOH cycles on demand."));
    EXPECT_TRUE(a.said_text("The Bit3 617 can't do read-modify-write cycles."));
    // An address-only cycle asked for: a warning (ten times at most), and
    // the transfer runs with the bus held.
    m.read_modify_write = false;
    m.with_address_only_cycle = true;
    sim::vme::RemoteMaster other(a.bus(), "other");
    for (int i = 0; i < 12; ++i) EXPECT_EQ(a.transfer(m, data, true).status, 0);
    EXPECT_EQ(a.said_count("Warning: No special ADOH cycle generation ability on the Bit3 617, but VME bus is locked"),
              10u);
    EXPECT_TRUE(other.request_lock()) << "the hold ends with the piece";
    other.unlock();
    // A range past the end of its space has no pages to steer.
    const grammar::MasterPart past = master_range(VmeSpace::a24, 0xFFFFFE, 4);
    EXPECT_EQ(a.transfer(past, data, false).status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(a.said_text("Device IO master mapping error base: FFFFFEh top: 1000001h"));
    // Cycles the file may not run.
    m.with_address_only_cycle = false;
    m.write_cycle = CycleKind::none;
    EXPECT_EQ(a.transfer(m, data, true).status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(a.said_text("Expected NonPriv or Supervis write cycle type, not 0"));
}

// A fault of the link in the middle of a transfer fails it with its
// message, and counts only what arrived.
TEST_F(Transfers, LinkFaultsMidTransferCountWhatArrived) {
    struct Case {
        sim::bit3::LinkFault fault;
        bool checked;  // e(S): the status after every unit
        const char* message;
    } cases[] = {
        {sim::bit3::LinkFault::CableDisconnect, false, "Couldn't detect VME side of Bit3 (cable or VME chassis off?)"},
        {sim::bit3::LinkFault::RemotePowerOff, false, "Couldn't detect VME side of Bit3 (cable or VME chassis off?)"},
        {sim::bit3::LinkFault::ParityError, false, "Cable Parity Error: Bit3 PCI - VME."},
        {sim::bit3::LinkFault::CableDisconnect, true, "Couldn't detect VME side of Bit3 (cable or VME chassis off?)"},
        {sim::bit3::LinkFault::ParityError, true, "Cable Parity Error: Bit3 PCI - VME."},
    };
    constexpr std::uint64_t kCount = 0x3000;  // three pages from A32 A000h
    constexpr std::uint64_t kGoodUnits = 1500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        a.adapter().set_cable_connected(true);
        if (!a.adapter().remote_power()) a.adapter().set_remote_power(true);
        a.settle();
        a.settle();
        ASSERT_TRUE(a.round_trip(1));
        auto board = a.memory("a32-memory").bytes().subspan(0x2000, kCount);
        std::fill(board.begin(), board.end(), std::byte{0});
        std::vector<std::byte> data(kCount, std::byte{0x5A});
        grammar::MasterPart m = master_range(VmeSpace::a32, 0xA000, kCount);
        m.error_handling = c.checked ? grammar::kErrorLogStop : 0;
        a.said.clear();
        a.adapter().schedule_fault(c.fault, kGoodUnits);
        const TransferResult r = a.transfer(m, data, true);
        EXPECT_EQ(r.status, STATUS_DEVICE_DATA_ERROR);
        while (a.ctx.ops().Vendor_Isr(a.ctx) != 0) {
        }
        EXPECT_TRUE(a.said_text(c.message));
        // Nothing counts that did not arrive, and what counts arrived.
        std::size_t arrived = 0;
        while (arrived < kCount && board[arrived] == std::byte{0x5A}) ++arrived;
        EXPECT_LE(r.bytes_done, arrived);
        EXPECT_EQ(arrived, kGoodUnits * 4);
        const std::size_t counted = c.checked ? arrived : 0x1000;  // every unit looked at, or the pieces before
        EXPECT_EQ(r.bytes_done, counted);
        EXPECT_FALSE(r.bus_error);
    }
}

TEST_F(Transfers, BusErrorStopsACheckedTransferAtItsUnit) {
    // A32 board ends at 508000h: 8 good bytes, then nothing answers.
    const grammar::MasterPart plain = master_range(VmeSpace::a32, 0x507FF8, 0x20);
    grammar::MasterPart checked = plain;
    checked.error_handling = grammar::kErrorLogStop;
    std::vector<std::byte> data(0x20, std::byte{0x11});
    const TransferResult r = a.transfer(checked, data, true);
    EXPECT_EQ(r.status, STATUS_DEVICE_DATA_ERROR);
    EXPECT_TRUE(r.bus_error);
    EXPECT_EQ(r.bus_error_offset, 8u);
    EXPECT_EQ(r.bytes_done, 8u);
    EXPECT_EQ(a.control(VC_BUS_ERROR_COUNT), 1u);
    // Without error handling the transfer goes on, the bytes unanswered.
    const TransferResult u = a.transfer(plain, data, false);
    EXPECT_EQ(u.status, 0);
    EXPECT_EQ(u.bytes_done, 0x20u);
    EXPECT_EQ(data[8], std::byte{0xFF});
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing
