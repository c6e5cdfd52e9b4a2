// Mapped files on the bridge back-end's boards, through the real driver and
// dispatch: the mapping information record, the grant a user-mode opener
// maps, block moves checked on the far side and in the cycle log, bank
// switches and close.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/mapped/block_move_list.h"
#include "driver/mapped/le.h"
#include "driver/mapped/tests/grant_view.h"
#include "driver/mapped/tests/mapped_rig.h"
#include "driver/mapped/window_location.h"

namespace tarnwick::mapped {
namespace {

using namespace platform;
using grammar::VmeSpace;
using testing::me;
using transfer::testing::TestSystem;
using transfer::testing::User;

constexpr std::uint64_t kBoardBase = 0x8000;  // the A32 memory board's first address

std::uint32_t u32(const std::string& s, std::size_t at) { return get_le32(std::as_bytes(std::span(s)), at); }
std::uint64_t u64(const std::string& s, std::size_t at) { return get_le64(std::as_bytes(std::span(s)), at); }

// A shared mapping of a granted memory file, as the caller's library makes.
// Memory below 4 GB for buffers named in the short layout's 32-bit field.
struct LowBuffer {
    LowBuffer() {
        // MAP_32BIT places the page in the low 2 GB on x86-64, so narrowing a buffer address to
        // the 32-bit field loses nothing. An ordinary heap or stack address could be cut short.
        void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        bytes = static_cast<std::uint8_t*>(p);
        std::memset(bytes, 0, 4096);
    }
    ~LowBuffer() { ::munmap(bytes, 4096); }
    std::uint64_t address(std::size_t at) const { return reinterpret_cast<std::uintptr_t>(bytes + at); }
    std::uint8_t* bytes = nullptr;
};

class MappedFilesTest : public ::testing::Test {
protected:
    // The references below are aliases into this rig, so a test that goes through any of them sees
    // the same driver, boards and mapped files.
    testing::MappedRig mr;
    backends::universe::testing::BridgeRig& rig = mr.bridge;
    TestSystem& sys = mr.sys;
    std::shared_ptr<MappedFiles>& files = mr.files;
    using Written = testing::MappedRig::Written;

    // A failed open is reported here with the driver's last message, but the test goes on. Callers
    // therefore assert on the returned pointer before they use it.
    std::shared_ptr<FileObject> open(std::string_view name, bool kernel = false, bool vdrive = false) {
        std::shared_ptr<FileObject> f;
        const NTSTATUS st = mr.open(name, f, kernel, vdrive);
        EXPECT_EQ(st, STATUS_SUCCESS) << name << ": " << (sys.said.empty() ? "nothing said" : sys.said.back());
        return f;
    }
    std::string read(const std::shared_ptr<FileObject>& f, std::size_t n) {
        std::string out;
        EXPECT_EQ(sys.read(f, n, 0, out), STATUS_SUCCESS);
        return out;
    }
    std::uint64_t token_of(const std::shared_ptr<FileObject>& f) { return mr.token(f); }
    Written user_write(const std::shared_ptr<FileObject>& f, const std::vector<std::byte>& list) {
        return mr.user_write(f, list);
    }
    Written kernel_write(const std::shared_ptr<FileObject>& f, const std::vector<std::byte>& list) {
        return mr.kernel_write(f, list);
    }
    // The defaults are the smallest ordinary switch: a 4-byte bank number in, the 16-byte short
    // record out. Tests pass 32 to get the grant token as well, and smaller sizes to provoke
    // refusals.
    TestSystem::Sent bank(const std::shared_ptr<FileObject>& f, std::uint32_t b, std::uint32_t out = 16,
                          std::size_t in = 4) {
        return mr.bank(f, b, out, in);
    }
    // Looks at the board from the other side of the bus. Tests call this between a block move and
    // an exact check of the cycle log, so it must add no cycles of its own.
    std::vector<std::uint8_t> far(std::uint64_t address, std::size_t n) { return rig.bytes(VmeSpace::a32, address, n); }
    // Gives the host address of a board byte, for comparison with what a kernel opener is told.
    // The address must not lie below kBoardBase: 0x8010, for example, is byte 0x10 of the board's
    // memory.
    std::uint8_t* board(std::uint64_t address) {
        return reinterpret_cast<std::uint8_t*>(rig.chassis().memory("a32-memory")->bytes().data()) +
               (address - kBoardBase);
    }
};

TEST_F(MappedFilesTest, KernelOpenerReadsWhereTheWindowIsField) {
    auto f = open("\\V\\sEa(8000#4)t(4)rNwNp(rAwA)c(DC3MS)i(S800)e(SM32752)", true);
    ASSERT_TRUE(f);
    const auto host = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(board(0x8000)));
    const std::string full = read(f, 16);
    ASSERT_EQ(full.size(), 16u);
    EXPECT_EQ(u32(full, 0), static_cast<std::uint32_t>(host));  // caller address
    EXPECT_EQ(u32(full, 4), static_cast<std::uint32_t>(host));  // system-space address
    EXPECT_EQ(u32(full, 8), 4u);                                // the bridge's widest data cycle
    EXPECT_EQ(u32(full, 12), 0u);                               // bank 0
    EXPECT_EQ(f->current_byte_offset, 16);                      // a synchronous file's position moves on
    const std::string two = read(f, 8);
    EXPECT_EQ(two, full.substr(0, 8));
    const std::string wide = read(f, 32);
    ASSERT_EQ(wide.size(), 32u);
    EXPECT_EQ(u64(wide, 0), host);
    EXPECT_EQ(u64(wide, 8), host);
    EXPECT_EQ(u64(wide, 24), 0u);  // no grant: the client uses the host address
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 0u);
    EXPECT_EQ(sys.dispatch.mapped_records().size(), 1u);
}

TEST_F(MappedFilesTest, UserOpenerGetsAGrantThatMapsTheBoard) {
    auto f = open("\\V\\sEa(8000#1000)t(4)");
    ASSERT_TRUE(f);
    const std::string shortr = read(f, 16);
    EXPECT_EQ(u32(shortr, 0), 0u);  // the process fills in its own address
    EXPECT_EQ(u32(shortr, 4), 0u);  // never a daemon address
    EXPECT_EQ(u32(shortr, 8), 4u);
    const std::string wide = read(f, 32);
    EXPECT_EQ(u64(wide, 0), 0u);
    EXPECT_EQ(u64(wide, 8), 0u);
    const std::uint64_t token = u64(wide, 24);
    ASSERT_NE(token, 0u);

    const User u = me();
    EXPECT_FALSE(sys.dispatch.caller_mappings().claim(token, u.uid + 1, u.pid));
    auto grant = sys.dispatch.caller_mappings().claim(token, u.uid, u.pid);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->length, 0x1000u);
    EXPECT_FALSE(grant->read_only);
    testing::GrantView map(*grant, PROT_READ | PROT_WRITE);
    ASSERT_NE(map.base, nullptr) << std::strerror(map.error);

    // Our stores land on the board; the far side's bytes show in the mapping.
    const std::uint8_t ours[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    std::memcpy(map.bytes() + 0x10, ours, 4);
    EXPECT_EQ(far(0x8010, 4), (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    const std::uint8_t theirs[2] = {0x5A, 0xA5};
    rig.fill(VmeSpace::a32, 0x8FFE, theirs);
    EXPECT_EQ(map.bytes()[0xFFE], 0x5A);
    EXPECT_EQ(map.bytes()[0xFFF], 0xA5);
}

TEST_F(MappedFilesTest, UnshareableMemoryFailsTheUserOpenAndGivesTheWindowBack) {
    // A32 0 lies below the memory board: nothing the caller could map.
    const std::string name = "\\V\\sEa(0#4)t(4)rNwNp(rAwA)c(DC3MS)i(S800)e(SM32752)";
    std::shared_ptr<FileObject> f;
    EXPECT_EQ(sys.open_vdrive(name, f, me()), STATUS_ACCESS_DENIED);
    // The opener gets STATUS_ACCESS_DENIED, while the status that stopped the mapping goes into
    // the driver's message as upper-case hex. Both are part of the expected behaviour.
    char text[64];
    std::snprintf(text, sizeof text, "Memory not mapped. NT Error Code = %Xh", STATUS_NOT_SUPPORTED);
    EXPECT_TRUE(sys.said_text(text)) << (sys.said.empty() ? "nothing said" : sys.said.back());
    // The open fails late, after work that has to be undone. An entry left in one of these four
    // tables would describe a file that nobody can close.
    EXPECT_EQ(sys.dispatch.open_files(), 0u);
    EXPECT_EQ(files->files(), 0u);
    EXPECT_EQ(sys.dispatch.mapped_records().size(), 0u);
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 0u);
    // The window was given back: a kernel client gets the range (with no
    // host address, and block moves as its way in).
    auto k = open(name, true);
    ASSERT_TRUE(k);
    EXPECT_EQ(u64(read(k, 32), 0), 0u);
}

TEST_F(MappedFilesTest, BlockMovesOfTheShortLayoutReachTheBoard) {
    auto f = open("\\V\\sEa(8000#100)t(4)");
    ASSERT_TRUE(f);
    const std::uint8_t pattern[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    rig.fill(VmeSpace::a32, 0x8000, pattern);
    LowBuffer buf;
    buf.bytes[64] = 0xAA;
    buf.bytes[65] = 0xBB;
    // Read four 16-bit words at offset 0; write two bytes at offset 2.
    const std::vector<BlockMove> moves = {{false, 1, 4, 0, buf.address(0)}, {true, 0, 2, 2, buf.address(64)}};
    rig.clear_cycles();
    const Written w = user_write(f, encode_short_block_moves(moves));
    EXPECT_EQ(w.status, STATUS_SUCCESS);
    EXPECT_EQ(w.information, 40u);
    EXPECT_EQ(f->current_byte_offset, 40);
    EXPECT_EQ(std::vector<std::uint8_t>(buf.bytes, buf.bytes + 8), std::vector<std::uint8_t>(pattern, pattern + 8));
    EXPECT_EQ(far(0x8000, 4), (std::vector<std::uint8_t>{1, 2, 0xAA, 0xBB}));
    auto cycles = rig.cycles();
    ASSERT_TRUE(cycles.has_value());
    std::vector<std::tuple<bool, unsigned, std::uint64_t>> seen;
    for (const auto& c : *cycles) seen.emplace_back(c.write, c.width, c.address);
    EXPECT_EQ(seen, (std::vector<std::tuple<bool, unsigned, std::uint64_t>>{{false, 2, 0x8000},
                                                                            {false, 2, 0x8002},
                                                                            {false, 2, 0x8004},
                                                                            {false, 2, 0x8006},
                                                                            {true, 1, 0x8002},
                                                                            {true, 1, 0x8003}}));
}

TEST_F(MappedFilesTest, BlockMoveStopsTellHowFarTheListGot) {
    std::vector<std::uint8_t> data(16);
    std::vector<std::uint8_t> back(16, 0xCC);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0x40 + i);
    const auto at = [](const std::vector<std::uint8_t>& v) {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(v.data()));
    };
    struct Case {
        const char* what;
        std::vector<BlockMove> moves;
        NTSTATUS status;
        std::uint64_t information;  // of the Linux layout
        std::size_t board_bytes_written;
    };
    const Case cases[] = {
        {"complete with a skipped element",
         {{true, 2, 4, 0, at(data)}, {true, 0, 0, 0, 0}, {false, 0, 16, 0, at(back)}},
         STATUS_SUCCESS,
         8 + 3 * 24,
         16},
        {"past the window",
         {{true, 0, 4, 0, at(data)}, {true, 1, 2, 0xFE, at(data)}, {true, 0, 16, 0, at(data)}},
         STATUS_INVALID_PARAMETER,
         24,
         4},
        {"up to the window's last byte",
         {{true, 0, 4, 0, at(data)}, {true, 1, 2, 0xFC, at(data)}},
         STATUS_SUCCESS,
         8 + 2 * 24,
         4},
        {"size above 3", {{true, 4, 1, 0, at(data)}}, STATUS_INVALID_PARAMETER, 0, 0},
        {"unmapped caller buffer", {{true, 0, 4, 0, 0x10}}, STATUS_ACCESS_VIOLATION, 0, 0},
        {"unmapped buffer to read into", {{false, 0, 4, 0, 0x10}}, STATUS_ACCESS_VIOLATION, 0, 0},
    };
    auto f = open("\\V\\sEa(8000#100)t(4)");
    ASSERT_TRUE(f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> zero(16, 0);
        rig.fill(VmeSpace::a32, 0x8000, zero);
        rig.clear_cycles();
        const Written w = user_write(f, encode_linux_block_moves(c.moves));
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.information, c.information);
        const auto got = far(0x8000, 16);
        for (std::size_t i = 0; i < 16; ++i) {
            EXPECT_EQ(got[i], i < c.board_bytes_written ? data[i] : 0) << i;
        }
        if (c.status == STATUS_ACCESS_VIOLATION) {
            EXPECT_TRUE(rig.cycles()->empty()) << "a bus cycle before the fault";
        }
    }
    // The short layout counts 20 bytes for each element before a stop.
    const std::vector<BlockMove> low = {{true, 0, 0, 0, 0}, {true, 0, 1, 0x100, 0}};
    const Written w = user_write(f, encode_short_block_moves(low));
    EXPECT_EQ(w.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(w.information, 20u);
}

TEST_F(MappedFilesTest, NarrowedWidthMovesEveryByteTheElementDescribes) {
    auto f = open("\\V\\sEa(8000#100)t(2)");  // D16
    ASSERT_TRUE(f);
    std::array<std::uint8_t, 8> data{9, 8, 7, 6, 5, 4, 3, 2};
    rig.clear_cycles();
    const std::vector<BlockMove> moves = {
        {true, 2, 2, 0x20, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data.data()))}};
    const Written w = user_write(f, encode_linux_block_moves(moves));
    EXPECT_EQ(w.status, STATUS_SUCCESS);
    EXPECT_EQ(far(0x8020, 8), std::vector<std::uint8_t>(data.begin(), data.end()));
    auto cycles = rig.cycles();
    ASSERT_TRUE(cycles.has_value());
    // Two 4-byte units are 8 bytes, which a D16 window carries in four 2-byte cycles. Running one
    // narrowed cycle for each unit would move only 4 of the 8 bytes.
    ASSERT_EQ(cycles->size(), 4u);
    for (const auto& c : *cycles) EXPECT_EQ(c.width, 2u);
}

TEST_F(MappedFilesTest, KernelCallersNameHostBuffers) {
    auto f = open("\\V\\sEa(8000#100)t(4)", true);
    ASSERT_TRUE(f);
    const std::uint8_t pattern[4] = {0x11, 0x22, 0x33, 0x44};
    rig.fill(VmeSpace::a32, 0x8040, pattern);
    std::array<std::uint8_t, 4> into{};
    const std::vector<BlockMove> moves = {
        {false, 2, 1, 0x40, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(into.data()))}};
    const Written w = kernel_write(f, encode_linux_block_moves(moves));
    EXPECT_EQ(w.status, STATUS_SUCCESS);
    // One element in the Linux layout: 8 bytes of header plus 24.
    EXPECT_EQ(w.information, 32u);
    EXPECT_EQ(into, (std::array<std::uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    const std::vector<BlockMove> null_buffer = {{false, 2, 1, 0x40, 0}};
    // A null buffer from a kernel caller comes back as a status too, instead of being dereferenced
    // in the driver.
    EXPECT_EQ(kernel_write(f, encode_linux_block_moves(null_buffer)).status, STATUS_ACCESS_VIOLATION);
}

TEST_F(MappedFilesTest, BankSwitchSlidesTheWindowAndRenewsTheGrant) {
    auto f = open("\\V\\sEa(10000#40000)m(10000)t(4)", false, true);
    ASSERT_TRUE(f);
    const User u = me();
    std::uint64_t token = token_of(f);
    for (std::uint32_t b : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(b);
        const std::uint8_t mark[1] = {static_cast<std::uint8_t>(0xB0 + b)};
        rig.fill(VmeSpace::a32, 0x10000 + b * 0x10000ull, mark);
        const auto sent = bank(f, b, 32);
        ASSERT_EQ(sent.irp->io_status.status, STATUS_SUCCESS);
        ASSERT_EQ(sent.irp->io_status.information, 32u);
        const std::string out(reinterpret_cast<const char*>(sent.irp->system_buffer.data()), 32);
        EXPECT_EQ(u32(out, 20), b);
        const std::uint64_t fresh = u64(out, 24);
        EXPECT_NE(fresh, token);
        EXPECT_FALSE(sys.dispatch.caller_mappings().claim(token, u.uid, u.pid)) << "old grant lives";
        token = fresh;
        EXPECT_EQ(token_of(f), token);
        EXPECT_EQ(u32(read(f, 16), 12), b);
        auto grant = sys.dispatch.caller_mappings().claim(token, u.uid, u.pid);
        ASSERT_TRUE(grant);
        EXPECT_EQ(grant->length, 0x10000u);
        testing::GrantView map(*grant, PROT_READ);
        ASSERT_NE(map.base, nullptr);
        EXPECT_EQ(map.bytes()[0], mark[0]);
        // Block moves go to the new bank as well.
        std::array<std::uint8_t, 1> got{};
        const std::vector<BlockMove> moves = {
            {false, 0, 1, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(got.data()))}};
        EXPECT_EQ(user_write(f, encode_linux_block_moves(moves)).status, STATUS_SUCCESS);
        EXPECT_EQ(got[0], mark[0]);
    }
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 1u);

    // Refusals leave the window where it is.
    struct Refusal {
        const char* what;
        std::uint32_t bank;
        std::uint32_t out;
        std::size_t in;
        NTSTATUS status;
    };
    const Refusal refusals[] = {
        {"bank 4 does not fit", 4, 16, 4, STATUS_INVALID_PARAMETER},
        {"bank far out", 0xFFFFFFFFu, 16, 4, STATUS_INVALID_PARAMETER},
        {"short input", 1, 16, 2, STATUS_INVALID_PARAMETER},
        {"short output", 1, 2, 4, STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(bank(f, r.bank, r.out, r.in).irp->io_status.status, r.status);
        EXPECT_EQ(token_of(f), token);
        EXPECT_EQ(u32(read(f, 16), 12), 3u);
    }
    // A short output gets the short record.
    const auto sent = bank(f, 1, 12);
    EXPECT_EQ(sent.irp->io_status.status, STATUS_SUCCESS);
    EXPECT_EQ(sent.irp->io_status.information, 12u);
}

TEST_F(MappedFilesTest, BankSwitchNeedsAStartOnA64KBoundary) {
    auto f = open("\\V\\sEa(9000#40000)t(4)", false, true);
    ASSERT_TRUE(f);
    // The file opens normally at 0x9000, which is not a multiple of 0x10000. Only the switch is
    // refused, and even for bank 0, which would not move the window.
    EXPECT_EQ(bank(f, 0).irp->io_status.status, STATUS_CONFLICTING_ADDRESSES);
}

TEST_F(MappedFilesTest, FailedBankSwitchLeavesTheFileWithoutAWindow) {
    // Bank 0 lies on the board; bank 1 runs past its end, where nothing can
    // be mapped into the caller.
    auto f = open("\\V\\sEa(4F0000#40000)m(10000)t(4)", false, true);
    ASSERT_TRUE(f);
    ASSERT_NE(token_of(f), 0u);
    // Bank 1 starts at 0x4F0000 + 0x10000 = 0x500000. The number is within the range, so the old
    // window is already gone when the mapping fails, and it is not restored.
    EXPECT_EQ(bank(f, 1).irp->io_status.status, STATUS_NOT_SUPPORTED);
    // Reading the record still succeeds without a window. The zero address and zero token are how
    // a client learns that there is nothing to map.
    const std::string wide = read(f, 32);
    EXPECT_EQ(u64(wide, 0), 0u);
    EXPECT_EQ(u64(wide, 24), 0u);
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 0u);
    std::array<std::uint8_t, 1> got{};
    const std::vector<BlockMove> moves = {
        {false, 0, 1, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(got.data()))}};
    const Written w = user_write(f, encode_linux_block_moves(moves));
    // With no window there is no target for the move, so it stops before the first element and
    // counts nothing.
    EXPECT_EQ(w.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(w.information, 0u);
    // Back to a bank that maps.
    EXPECT_EQ(bank(f, 0).irp->io_status.status, STATUS_SUCCESS);
    EXPECT_NE(token_of(f), 0u);
}

TEST_F(MappedFilesTest, BankSwitchesWaitForBlockMovesOfTheSameFile) {
    // A switch replaces the kernel view a move runs through; with the two
    // running side by side every move must still see a whole window.
    auto f = open("\\V\\sEa(10000#40000)m(10000)t(4)", false, true);
    ASSERT_TRUE(f);
    std::atomic<bool> stop{false};
    // The mover thread only counts its failures. The count is checked after the join, when no move
    // can change it any more.
    std::atomic<int> failed{0};
    std::thread mover([&] {
        std::vector<std::uint8_t> buffer(0x400);
        const std::vector<BlockMove> moves = {
            {false, 2, 0x100, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer.data()))}};
        const std::vector<std::byte> list = encode_linux_block_moves(moves);
        while (!stop.load()) {
            const Written w = user_write(f, list);
            // STATUS_DEVICE_NOT_CONNECTED is the answer to a move on a file without a window, so
            // it is tolerated while switches are under way. Any other failure would mean that a
            // move ran into a window being replaced.
            if (w.status != STATUS_SUCCESS && w.status != STATUS_DEVICE_NOT_CONNECTED) ++failed;
        }
    });
    // EXPECT rather than ASSERT matters here: an ASSERT would return from the test with the mover
    // still joinable, and destroying such a std::thread ends the process.
    for (std::uint32_t i = 0; i < 100; ++i) EXPECT_EQ(bank(f, i % 4).irp->io_status.status, STATUS_SUCCESS);
    // The flag has to be set before the join, because the mover leaves its loop only when it sees
    // it.
    stop = true;
    mover.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 1u);
}

TEST_F(MappedFilesTest, WindowLocationTranslatesBothEnds) {
    auto f = open("\\V\\sEa(8000#1000)t(4)");
    ASSERT_TRUE(f);
    const grammar::MappedWindow opened = sys.driver.requests().find(f.get())->master()->window;
    const auto isa = static_cast<std::int32_t>(hal::InterfaceType::isa);
    auto window = [](std::int32_t type, std::uint32_t bus, std::uint32_t space, std::uint64_t physical) {
        grammar::MappedWindow w;
        w.interface_type = type;
        w.bus_number = bus;
        w.address_space = space;
        w.physical = physical;
        return w;
    };
    struct Case {
        const char* what;
        grammar::MappedWindow w;
        std::uint64_t length;
        NTSTATUS status;
        bool io;
        bool view;
    };
    const Case cases[] = {
        {"the bridge window", opened, 0x1000, STATUS_SUCCESS, false, true},
        {"length 0", opened, 0, STATUS_UNSUCCESSFUL, false, false},
        {"no such bus", window(opened.interface_type, 99, 0, opened.physical), 0x1000, STATUS_UNSUCCESSFUL, false,
         false},
        {"end past the bus's 4 GB", window(isa, 0, 0, 0xFFFFFF00u), 0x200, STATUS_UNSUCCESSFUL, false, false},
        {"ports", window(isa, 0, 1, 0x300), 8, STATUS_SUCCESS, true, false},
        {"ports past 64 K", window(isa, 0, 1, 0xFFF8), 0x10, STATUS_UNSUCCESSFUL, false, false},
        {"physical, nothing behind it", window(-1, 0, 0, 0xFFFF0000u), 0x100, STATUS_SUCCESS, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WindowLocation at = locate_window(sys.hal, c.w, c.length);
        EXPECT_EQ(at.status, c.status);
        if (!NT_SUCCESS(c.status)) continue;
        EXPECT_EQ(at.io_space, c.io);
        EXPECT_EQ(at.translated, c.w.physical);
        EXPECT_EQ(at.view.has_value(), c.view);
        if (c.view) {
            EXPECT_NE(at.view->shared, nullptr);
        }
    }
}

TEST_F(MappedFilesTest, CloseRevokesTheGrant) {
    auto f = open("\\V\\sEa(8000#1000)t(4)", false, true);
    ASSERT_TRUE(f);
    const std::uint64_t token = token_of(f);
    const User u = me();
    ASSERT_TRUE(sys.dispatch.caller_mappings().claim(token, u.uid, u.pid));
    EXPECT_EQ(sys.dispatch.mapped_records().size(), 1u);
    EXPECT_EQ(sys.close(f), STATUS_SUCCESS);
    EXPECT_FALSE(sys.dispatch.caller_mappings().claim(token, u.uid, u.pid));
    EXPECT_EQ(sys.dispatch.caller_mappings().size(), 0u);
    EXPECT_EQ(sys.dispatch.mapped_records().size(), 0u);
    EXPECT_EQ(files->files(), 0u);
}

}  // namespace
}  // namespace tarnwick::mapped
