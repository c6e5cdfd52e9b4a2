// Mapped files through tarnwickd's host: the real V drive mount, the driver
// on the default chassis, the mapping socket and the library's client.

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "daemon/host.h"
#include "daemon/tests/host_test.h"
#include "library/include/tarnwick.h"
#include "library/src/socket_claim.h"

namespace tarnwick::daemon {
namespace {

class MapEndToEnd : public testing::HostTest {
protected:
    void configure(Options& o) override {
        o.map_socket = dir_ / "map.sock";
        socket_ = *o.map_socket;
    }
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!std::filesystem::exists(std::filesystem::symlink_status(socket_)))
            GTEST_SKIP() << "this host does not serve the mapping socket";
    }

    // Bytes of A32 memory as a master file reads them.
    std::string master_read(std::uint32_t address, std::size_t n) {
        // Offset 0 of this file is bus address 0x8000, so 0xA010 is read at offset 0x2010. A lower
        // address would wrap in the unsigned subtraction.
        const int fd = open_file("M", "sEa(8000#100000)t(2A)f(B)", O_RDONLY);
        EXPECT_GE(fd, 0) << errno;
        std::string out(n, '\0');
        EXPECT_EQ(::pread(fd, out.data(), n, address - 0x8000), static_cast<ssize_t>(n));
        ::close(fd);
        return out;
    }

    // The counterpart of master_read, with the same offset rule. A failed ASSERT leaves only this
    // helper, and the calling test carries on to its own checks.
    void master_write(std::uint32_t address, const std::string& bytes) {
        const int fd = open_file("M", "sEa(8000#100000)t(2A)f(B)", O_WRONLY);
        ASSERT_GE(fd, 0) << errno;
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), address - 0x8000), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    std::filesystem::path socket_;
};

// Checks both directions: bytes stored through the window are read by a master file, and bytes a
// master file writes show up in the window. The window starts at 0xA000, so its offset 0x10 is bus
// address 0xA010.
TEST_F(MapEndToEnd, TheMappedWindowIsTheBusMemory) {
    const int fd = open_file("V", "sEa(a000#100)t(4)");
    ASSERT_GE(fd, 0) << errno;
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_file_at(fd, socket_.c_str(), &m), 0);
    // The mapping may be longer than the 0x100 bytes the name asks for, so only a lower bound is
    // checked.
    ASSERT_GE(m.length, 0x100u);
    EXPECT_EQ(m.read_only, 0u);
    auto* window = static_cast<char*>(m.address);

    std::memcpy(window + 0x10, "Tarnwick", 8);
    EXPECT_EQ(master_read(0xA010, 8), "Tarnwick");
    master_write(0xA020, "VMEbus!!");
    EXPECT_EQ(std::string(window + 0x20, 8), "VMEbus!!");

    EXPECT_EQ(tarnwick_unmap(&m), 0);
    ::close(fd);
}

// With no setting the library asks the file which daemon serves it: every
// file of the V drive names its mapping socket.
TEST_F(MapEndToEnd, TheLibraryFindsTheSocketOfTheDaemonServingTheFile) {
    ::unsetenv(TARNWICK_MAP_SOCKET_ENV);
    const int fd = open_file("V", "sEa(a000#100)t(4)");
    ASSERT_GE(fd, 0) << errno;
    char named[512] = {};
    ASSERT_GT(::fgetxattr(fd, TARNWICK_MAP_SOCKET_ATTRIBUTE, named, sizeof named - 1), 0);
    EXPECT_EQ(std::filesystem::path(named), std::filesystem::absolute(socket_));
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_file(fd, &m), 0);
    std::memcpy(m.address, "found it", 8);
    EXPECT_EQ(master_read(0xA000, 8), "found it");
    tarnwick_unmap(&m);
    ::close(fd);
}

// Local memory offered to the bus: the program maps its slave memory, and
// the file's reads and writes (the driver's copy) reach the same bytes.
TEST_F(MapEndToEnd, SlaveMemoryMappedByTheOpenerIsTheOfferedMemory) {
    const int fd = open_file("S", "sEcNcPp(A)t(N)a(#100)uNuCuIe(N)");
    ASSERT_GE(fd, 0) << errno;
    tarnwick_slave_assignments a{};
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_slave_file_at(fd, socket_.c_str(), &a, &m), 0);
    EXPECT_EQ(a.virtual_base_address, 0u);  // the program maps it itself
    // vme_high is the last address inside the range, so the offered range is 0x10000 bytes long.
    EXPECT_EQ(a.vme_high, a.vme_low + 0xFFFF);
    ASSERT_GE(m.length, 0x100u);
    std::memcpy(m.address, "offered!", 8);
    std::string got(8, '\0');
    // File offsets and mapping offsets agree: offset 0 of the file is the first byte of the
    // mapping.
    EXPECT_EQ(::pread(fd, got.data(), 8, 0), 8);
    EXPECT_EQ(got, "offered!");
    EXPECT_EQ(::pwrite(fd, "by write", 8, 0x10), 8);
    EXPECT_EQ(std::string(static_cast<char*>(m.address) + 0x10, 8), "by write");
    EXPECT_EQ(tarnwick_unmap(&m), 0);
    ::close(fd);
}

TEST_F(MapEndToEnd, AnotherProcessCannotUseTheOpenersToken) {
    const int fd = open_file("V", "sEa(a000#100)t(4)");
    ASSERT_GE(fd, 0) << errno;
    // The child shares the open file, so it reads the same record and token,
    // but the socket sees another process.
    const pid_t child = ::fork();
    // The child has the same uid but another pid, which is enough for the claim to fail. It
    // reports through its exit status, as a failed EXPECT there would not reach the parent, and
    // _exit keeps it from running the parent's clean-up of the host and the mounts.
    if (child == 0) {
        tarnwick_mapping m{};
        const int r = tarnwick_map_file_at(fd, socket_.c_str(), &m);
        ::_exit(r == -EACCES ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    tarnwick_mapping m{};
    // The refused attempt must not use up or revoke the grant, so the opener maps with the same
    // record afterwards.
    EXPECT_EQ(tarnwick_map_file_at(fd, socket_.c_str(), &m), 0) << "the opener still may";
    tarnwick_unmap(&m);
    ::close(fd);
}

// The range of 0x40000 bytes is seen through a window of 0x10000, which gives four banks, 0 to 3.
TEST_F(MapEndToEnd, ABankSwitchMovesTheViewAndRevokesTheOldToken) {
    const int fd = open_file("V", "sEa(10000#40000)m(10000)t(4)");
    ASSERT_GE(fd, 0) << errno;
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_file_at(fd, socket_.c_str(), &m), 0);
    EXPECT_EQ(m.bank, 0u);
    EXPECT_GE(m.length, 0x10000u);
    // The record is saved before the switch so that the token of bank 0 can be presented again
    // afterwards.
    std::array<std::byte, 32> old_record{};
    ASSERT_EQ(::pread(fd, old_record.data(), old_record.size(), 0), 32);

    ASSERT_EQ(tarnwick_select_bank_at(fd, 2, socket_.c_str(), &m), 0);
    EXPECT_EQ(m.bank, 2u);
    std::memcpy(static_cast<char*>(m.address) + 4, "bank two", 8);
    // Offset 4 in bank 2 is bus address 0x10000 + 0x20000 + 4 = 0x30004.
    EXPECT_EQ(master_read(0x10000 + 2 * 0x10000 + 4, 8), "bank two");

    // The token of bank 0 names nothing any more.
    const int stale = ::memfd_create("stale", MFD_CLOEXEC);
    // A plain memory file can carry the old record, because the client takes the record from
    // whatever descriptor it is given.
    ASSERT_EQ(::pwrite(stale, old_record.data(), old_record.size(), 0), 32);
    tarnwick_mapping old{};
    EXPECT_EQ(tarnwick_map_file_at(stale, socket_.c_str(), &old), -EACCES);
    ::close(stale);

    // A bank past the range is refused and the view stays.
    const tarnwick_mapping before = m;
    // Bank 4 is the first one past the end. Here the switch itself is refused, so the old view
    // stays usable, unlike a switch that succeeds but whose new view cannot be mapped.
    EXPECT_EQ(tarnwick_select_bank_at(fd, 4, socket_.c_str(), &m), -EINVAL);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    EXPECT_EQ(std::string(static_cast<char*>(m.address) + 4, 8), "bank two");
    tarnwick_unmap(&m);
    ::close(fd);
}

// One write to the file submits two moves that depend on their order: the first puts eight bytes
// at offset 0x40 and the second reads them back. The entries hold addresses in this process, so
// both buffers must live until the write returns.
TEST_F(MapEndToEnd, BlockMovesInTheLinuxLayoutOfThePublicHeader) {
    const int fd = open_file("V", "sEa(a000#100)t(4)");
    ASSERT_GE(fd, 0) << errno;
    char out[8];
    std::memcpy(out, "moved in", 8);
    char in[8] = {};
    // Counts are in elements, not bytes: 4 of 16 bits and 8 of 8 bits both cover the same eight
    // bytes.
    const tarnwick_block_move moves[] = {
        {TARNWICK_BLOCK_MOVE_WRITE, TARNWICK_BLOCK_MOVE_D16, 4, 0x40, reinterpret_cast<std::uintptr_t>(out)},
        {TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D8, 8, 0x40, reinterpret_cast<std::uintptr_t>(in)},
    };
    // The list is one contiguous buffer: the magic in the first four bytes, the element size at
    // offset 4, and the moves right after the header.
    std::array<char, TARNWICK_BLOCK_MOVE_HEADER_SIZE + sizeof moves> list{};
    std::memcpy(list.data(), TARNWICK_BLOCK_MOVE_MAGIC, 4);
    const std::uint32_t element_size = TARNWICK_BLOCK_MOVE_ELEMENT_SIZE;
    std::memcpy(list.data() + 4, &element_size, 4);
    std::memcpy(list.data() + TARNWICK_BLOCK_MOVE_HEADER_SIZE, moves, sizeof moves);
    EXPECT_EQ(::pwrite(fd, list.data(), list.size(), 0), static_cast<ssize_t>(list.size()));
    EXPECT_EQ(std::string(in, 8), "moved in");
    // A master file confirms that the bytes reached the bus, at 0xA000 + 0x40.
    EXPECT_EQ(master_read(0xA040, 8), "moved in");
    ::close(fd);
}

// Another user in the mounts' group, as a second login on the machine
// would be: a child process that drops to uid and gid 65534 keeping only
// the group of the mounts, runs `body` and exits with its answer (0: every
// check held, else the number of the first that failed).
class OtherUser : public MapEndToEnd {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part of the test as another user";
        MapEndToEnd::SetUp();
        if (IsSkipped()) return;
        // The other user must reach the mounts and the socket in the state
        // directory.
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        struct stat st {};
        ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
        group_ = st.st_gid;
    }

    // Starts `body` as the other user; wait() gives its answer.
    void spawn(const std::function<int()>& body) {
        ASSERT_EQ(::pipe2(to_child_, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(to_parent_, O_CLOEXEC), 0);
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            const gid_t groups[] = {group_};
            if (::setgroups(1, groups) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(100);
            ::_exit(body());
        }
    }
    int wait() {
        int status = -1;
        if (::waitpid(child_, &status, 0) != child_) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
    }
    // One step of the handshake between the two sides.
    static void signal(int fd) { (void)!::write(fd, "x", 1); }
    static bool await(int fd) {
        char c;
        return ::read(fd, &c, 1) == 1;
    }

    // The pages a file's grant hands over, as the socket gives them.
    library::ClaimedMemory claim(int fd) {
        std::array<std::byte, 32> record{};
        library::ClaimedMemory memory;
        if (::pread(fd, record.data(), record.size(), 0) != 32) return memory;
        std::uint64_t token = 0;
        std::memcpy(&token, record.data() + 24, 8);
        if (library::claim_memory(socket_.c_str(), token, memory) != 0) memory = {};
        return memory;
    }

    gid_t group_ = 0;
    pid_t child_ = -1;
    int to_child_[2] = {-1, -1};
    int to_parent_[2] = {-1, -1};
};

TEST_F(OtherUser, AMappedWindowHandsOverOnlyThePagesItCovers) {
    // Held by this process alone.
    const int held = open_file("M", "sEa(100800#100)t(4)p(P)f(B)");
    ASSERT_GE(held, 0) << errno;
    ASSERT_EQ(::pwrite(held, "mine", 4, 0), 4);
    spawn([&] {
        // Four bytes at A000h: their page and nothing else.
        const int fd = open_file("V", "sEa(a000#4)t(4)");
        if (fd < 0) return 1;
        const library::ClaimedMemory memory = claim(fd);
        if (memory.pages.size() != 1 || memory.offset != 0 || memory.length != 4) return 2;
        struct stat st {};
        if (::fstat(memory.pages[0].get(), &st) != 0 || st.st_size != 4096) return 3;
        tarnwick_mapping m{};
        if (tarnwick_map_file_at(fd, socket_.c_str(), &m) != 0 || m.view_length_ != 4096) return 4;
        tarnwick_unmap(&m);
        // A window beside the held range, whose page holds part of it.
        errno = 0;
        if (open_file("V", "sEa(100000#4)t(4)") >= 0 || errno != EACCES) return 5;
        // A window in the next page is this user's to map.
        const int next = open_file("V", "sEa(101000#4)t(4)");
        if (next < 0 || tarnwick_map_file_at(next, socket_.c_str(), &m) != 0) return 6;
        std::memcpy(m.address, "next", 4);
        return 0;
    });
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(master_read(0x101000, 4), "next");
    char back[4] = {};
    EXPECT_EQ(::pread(held, back, 4, 0), 4);
    EXPECT_EQ(std::string(back, 4), "mine");
    ::close(held);
}

TEST_F(OtherUser, OneUsersSlaveMemoryIsOutOfAnotherUsersReach) {
    // Windows of one process each (p(P)): nobody shares another's memory.
    const std::string name = "sEcNcPp(P)t(N)a(#1000)uNuCuIe(N)";
    const int mine = open_file("S", name);
    ASSERT_GE(mine, 0) << errno;
    tarnwick_slave_assignments a{};
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_slave_file_at(mine, socket_.c_str(), &a, &m), 0);
    std::memcpy(m.address, "secret", 6);

    const std::size_t files_before = host_->dispatch()->open_files();
    spawn([&] {
        const int theirs = open_file("S", name);
        if (theirs < 0) return 1;
        tarnwick_slave_assignments b{};
        tarnwick_mapping v{};
        if (tarnwick_map_slave_file_at(theirs, socket_.c_str(), &b, &v) != 0) return 2;
        if (v.view_length_ != 4096) return 3;  // its own page only
        if (std::memcmp(v.address, "secret", 6) == 0) return 4;
        std::memcpy(v.address, "theirs", 6);
        // Its file closes; the view it kept must not show what the memory
        // holds for whoever gets it next.
        ::close(theirs);
        signal(to_parent_[1]);
        if (!await(to_child_[0])) return 5;
        if (std::memcmp(v.address, "reused", 6) == 0) return 6;
        return 0;
    });
    ASSERT_TRUE(await(to_parent_[0]));
    // The kernel sends the release of a closed file after close returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host_->dispatch()->open_files() != files_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(host_->dispatch()->open_files(), files_before);
    // The memory the other user gave back is offered again, to this user (a
    // whole window: it does not fit beside this user's first offer).
    const int again = open_file("S", "sEcNcPp(P)t(N)a(#10000)uNuCuIe(N)");
    ASSERT_GE(again, 0) << errno;
    std::string first(6, '\0');
    ASSERT_EQ(::pread(again, first.data(), 6, 0), 6);  // the slave record
    ASSERT_EQ(::pwrite(again, "reused", 6, 0), 6);
    signal(to_child_[1]);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(std::string(static_cast<char*>(m.address), 6), "secret");
    tarnwick_unmap(&m);
    ::close(again);
    ::close(mine);
}

}  // namespace
}  // namespace tarnwick::daemon
