// Mapped files through tarnwickd's host: the real V drive mount, the driver
// on the default chassis, the mapping socket and the library's client.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "daemon/host.h"
#include "library/include/tarnwick.h"

namespace tarnwick::daemon {
namespace {

// Each test gets a complete Host in a fresh temporary directory, with the V drive and the mapping
// socket inside it. Tests reach the same bus memory by two routes, a mapped window and a master
// file, and compare what they see.
class MapEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) GTEST_SKIP() << "/dev/fuse is not available: no FUSE mount tests";
        ::close(fuse);
        char dir[] = "/tmp/tw-mape2e-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        Options o;
        o.state_dir = dir_;
        o.vdrive = dir_ / "V";
        o.map_socket = dir_ / "map.sock";
        socket_ = *o.map_socket;
        host_ = std::make_unique<Host>(o);
        std::string error;
        ASSERT_TRUE(host_->start(error)) << error;
        // Skipping at this point still runs TearDown, which stops the host that has already
        // started.
        if (!std::filesystem::exists(std::filesystem::symlink_status(socket_)))
            GTEST_SKIP() << "this host does not serve the mapping socket";
    }
    void TearDown() override {
        // The host must unmount before the directory is removed, or remove_all would descend into
        // the mounted V drive.
        if (host_) host_->stop();
        host_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    int open_file(const char* dir, const std::string& name, int flags = O_RDWR) {
        return ::open((dir_ / "V" / dir / name).c_str(), flags | O_CLOEXEC);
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

    std::filesystem::path dir_, socket_;
    std::unique_ptr<Host> host_;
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

}  // namespace
}  // namespace tarnwick::daemon
