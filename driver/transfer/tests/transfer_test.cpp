// Master transfers on the test CPU model row: the shared transfer tests, and
// what only this row can show - passes that stop with STATUS_PENDING and are
// resumed by the start routine.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/transfer/tests/transfer_cases.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;

INSTANTIATE_TEST_SUITE_P(TestRow, Transfers, ::testing::Values(RigMaker{"TestRow", make_test_row_rig}), rig_name);

class PendingPasses : public ::testing::Test {
protected:
    void fill(std::uint64_t from, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) sys.vme.at(from + i) = static_cast<std::uint8_t>(0x30 + i * 7);
    }
    std::vector<std::uint8_t> vme(std::uint64_t from, std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = sys.vme.at(from + i);
        return v;
    }
    std::shared_ptr<FileObject> open(std::string_view name) {
        std::shared_ptr<FileObject> f;
        EXPECT_EQ(sys.open_main(name, f), STATUS_SUCCESS) << name;
        return f;
    }
    TestSystem sys;
};

TEST_F(PendingPasses, ResumeTheRequest) {
    fill(0x3000, 0x40);
    sys.vme.pass_limit = 16;
    auto f = open("\\M\\sEa(3000#40)f(B)");
    std::string got;
    ASSERT_EQ(sys.read(f, 0x40, 0, got), STATUS_SUCCESS);
    EXPECT_EQ(bytes_of(got), vme(0x3000, 0x40));
    EXPECT_EQ(sys.vme.transfers, 4);
    // Text in pieces: a hex write resumed every 16 VME bytes.
    auto h = open("\\M\\sEa(4000#40)f(H2C)");
    std::string text;
    for (int i = 0; i < 0x20; ++i) text += "  " + std::string(1, "0123456789ABCDEF"[i % 16]) + "7, ";
    std::uint64_t written = 0;
    ASSERT_EQ(sys.write(h, text, 0, &written), STATUS_SUCCESS);
    EXPECT_EQ(written, text.size());
    for (int i = 0; i < 0x20; ++i) EXPECT_EQ(sys.vme.at(0x4000 + 2 * i), ((i % 16) << 4) | 7) << i;
    // The synchronous file's position moved with every pass.
    EXPECT_EQ(h->current_byte_offset, static_cast<std::int64_t>(text.size()));
    // Auto-zero: every request starts at the range's start, resumed passes go
    // on after what moved; the position follows the request's own offset.
    auto z = open("\\M\\sEa(Z3000#40)f(B)");
    ASSERT_EQ(sys.read(z, 0x40, 0x100, got), STATUS_SUCCESS);
    EXPECT_EQ(bytes_of(got), vme(0x3000, 0x40));
    EXPECT_EQ(z->current_byte_offset, 0x140);
    sys.close(z);
    sys.close(f);
    sys.close(h);
}

}  // namespace
}  // namespace tarnwick::transfer::testing
