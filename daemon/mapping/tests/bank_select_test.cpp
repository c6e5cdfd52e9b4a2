// tarnwick_select_bank through the real device mount: the wide bank select
// reaches the driver's control, and the client moves the view to the grant
// the answer names.  The test dispatcher answers the control, so the
// record's token is the test's to choose.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>

#include "daemon/fuse/tests/mounted_host.h"
#include "daemon/mapping/map_server.h"
#include "library/include/tarnwick.h"
#include "protocol/map_socket.h"
#include "sim/memory/shared_memory.h"

namespace tarnwick::daemon {
namespace {

using frontend::testing::MountedHost;

const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Looks for the address in the ranges of /proc/self/maps. The upper end is exclusive: a range
// 1000-2000 holds 0x1fff but not 0x2000.
bool is_mapped(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &lo, &hi) == 2 && lo <= a && a < hi) return true;
    }
    return false;
}

// Builds the 32-byte record a control answer carries. Only the bank and the token vary between
// cases.
std::vector<std::byte> record(std::uint32_t bank, std::uint64_t token) {
    std::array<std::byte, 32> bytes{};
    mapwire::encode(mapwire::MapRecord{0, 0x1000, 4, bank, token}, bytes);
    return {bytes.begin(), bytes.end()};
}

class BankSelect : public MountedHost {
protected:
    void SetUp() override {
        MountedHost::SetUp();
        if (IsSkipped()) return;
        start();
        for (std::size_t i = 0; i < 4 * kPage; ++i)
            memory_.bytes()[i] = std::byte{static_cast<unsigned char>(i / kPage + 1)};  // page n holds n + 1
        socket_ = dir_ / "bank.sock";
        std::string error;
        ASSERT_TRUE(server_.start({socket_, 0660, std::nullopt}, error)) << error;
        fd_ = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd_, 0) << errno;
    }
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        server_.stop();
        MountedHost::TearDown();
    }
    std::uint64_t grant_page(std::size_t page) {
        return mappings_.grant({&memory_, page * kPage, {}, 0, kPage, false, {::getuid(), ::getpid()}});
    }

    mapped::CallerMappings mappings_;
    MapServer server_{mappings_};
    sim::SharedMemory memory_{"window", 4 * kPage};
    std::filesystem::path socket_;
    int fd_ = -1;
};

TEST_F(BankSelect, TheViewMovesToTheNewBanksGrant) {
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_token_at(grant_page(0), socket_.c_str(), &m), 0);
    void* const old_view = m.address;
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[0], 1);

    // The answer has to be in place before the call, since the select reads the new token from it.
    dispatcher_->set_control_answer(record(2, grant_page(2)));
    ASSERT_EQ(tarnwick_select_bank_at(fd_, 2, socket_.c_str(), &m), 0);
    EXPECT_EQ(m.bank, 2u);
    // The last byte of the view is checked, and 3 is the fill of page 2, so the view reaches the
    // end of the right page.
    EXPECT_EQ(static_cast<unsigned char*>(m.address)[kPage - 1], 3);
    EXPECT_FALSE(is_mapped(old_view)) << "the old view is gone";

    // The control the driver saw: the bank switch with room for the record.
    bool seen = false;
    for (const auto& s : dispatcher_->seen())
        if (s.major == platform::MajorFunction::DeviceControl) {
            EXPECT_EQ(s.code, 0x80002004u);
            EXPECT_EQ(s.in_length, 4u);
            EXPECT_EQ(s.out_length, 32u);
            ASSERT_GE(s.input.size(), 4u);
            // The bank number is sent as four bytes with the lowest first.
            EXPECT_EQ(std::to_integer<int>(s.input[0]), 2);
            seen = true;
        }
    EXPECT_TRUE(seen);
    tarnwick_unmap(&m);
}

// Both cases fail after the control has been answered. The client then gives up the old view too,
// because it would no longer match the selected bank.
TEST_F(BankSelect, ASwitchWhoseNewViewCannotBeMappedLeavesNothingMapped) {
    struct Case {
        const char* what;
        std::vector<std::byte> answer;
        int want;
    } cases[] = {
        {"a token the socket refuses", record(1, 0x0123456789ABCDEFull), -EACCES},
        {"an answer without the Linux record", record(1, grant_page(1)), -ENXIO},
    };
    // The token in this answer is a valid grant, so the failure comes from the cut to 16 of 32
    // bytes alone.
    cases[1].answer.resize(16);  // as the short bank select fills it
    for (Case& c : cases) {
        tarnwick_mapping m{};
        ASSERT_EQ(tarnwick_map_token_at(grant_page(0), socket_.c_str(), &m), 0) << c.what;
        void* const old_view = m.address;
        dispatcher_->set_control_answer(c.answer);
        EXPECT_EQ(tarnwick_select_bank_at(fd_, 1, socket_.c_str(), &m), c.want) << c.what;
        // The failed call clears the struct, so there is nothing left for the test to unmap.
        EXPECT_EQ(m.address, nullptr) << c.what;
        EXPECT_EQ(m.length, 0u) << c.what;
        EXPECT_FALSE(is_mapped(old_view)) << c.what;
    }
}

}  // namespace
}  // namespace tarnwick::daemon
