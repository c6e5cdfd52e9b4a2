// The main device node through its real FUSE mount, and the ioctl numbers.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "daemon/fuse/ioctl_map.h"
#include "daemon/fuse/tests/mounted_host.h"
#include "library/include/tarnwick.h"

namespace tarnwick::frontend::testing {
namespace {

using namespace platform;

// The size is part of the command number, so changing an argument struct changes the number that
// callers were built with. Literal sizes make such a change fail here. The 20 bytes are a 4-byte
// bank and 16 bytes of output; the 40 are the bank, a 4-byte reserved word and the 32-byte record.
TEST(IoctlNumbers, CarryTheirDirectionAndSize) {
    struct Case {
        unsigned long cmd;
        unsigned dir;
        std::size_t size;
    } cases[] = {
        {TARNWICK_IOCTL_STATUS_READ, _IOC_READ | _IOC_WRITE, 4 + TARNWICK_STATUS_READ_MAX},
        {TARNWICK_IOCTL_BANK_SELECT, _IOC_READ | _IOC_WRITE, 20},
        {TARNWICK_IOCTL_BANK_SELECT_WIDE, _IOC_READ | _IOC_WRITE, 40},
        {TARNWICK_IOCTL_SERVICE_WAIT, _IOC_READ, 1048},
        {TARNWICK_IOCTL_SERVICE_REPLY, _IOC_WRITE, 1044},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_IOC_DIR(c.cmd), c.dir) << std::hex << c.cmd;
        EXPECT_EQ(_IOC_SIZE(c.cmd), c.size) << std::hex << c.cmd;
        EXPECT_EQ(_IOC_TYPE(c.cmd), static_cast<unsigned>(TARNWICK_IOC_MAGIC));
    }
}

// Calls decode_ioctl() directly, with no mount. Each refusal is set up so that the check it is
// meant for is the one that answers.
TEST(IoctlMap, DecodeRefusesForeignNumbersAndShortOrOversizedArguments) {
    // As large as the status read's whole argument, so the size check passes and the length field
    // alone decides.
    std::vector<std::byte> in(4 + TARNWICK_STATUS_READ_MAX);
    in[0] = std::byte{0x10};
    auto ok = decode_ioctl(TARNWICK_IOCTL_STATUS_READ, in, in.size());
    ASSERT_TRUE(ok.call);
    EXPECT_EQ(ok.call->code, 0x80002000u);
    EXPECT_EQ(ok.call->output_length, 0x10u);
    // The length the caller sent turns into output_length and is not passed on as input.
    EXPECT_TRUE(ok.call->input.empty());

    in[0] = std::byte{0xFD};  // 0x0FFD > TARNWICK_STATUS_READ_MAX
    in[1] = std::byte{0x0F};
    EXPECT_EQ(decode_ioctl(TARNWICK_IOCTL_STATUS_READ, in, in.size()).error, EINVAL);
    // 100 bytes against the 1044 declared: refused by the size check, before the switch copies the
    // reply.
    EXPECT_EQ(decode_ioctl(TARNWICK_IOCTL_SERVICE_REPLY, std::span(in).first(100), 0).error, EINVAL);
    // TCGETS declares no direction, so even an empty input passes the size check and the switch's
    // default answers.
    EXPECT_EQ(decode_ioctl(TCGETS, {}, 0).error, ENOTTY);
    // Four bytes are there both ways, enough for an int, so this too gets as far as the default.
    EXPECT_EQ(decode_ioctl(_IOWR('V', 0x09, int), in, 4).error, ENOTTY);
}

TEST(IoctlMap, WideBankSelectIsTheBankSwitchWithTheWholeLinuxRecord) {
    // The 0xEE filler shows up if any caller byte behind the bank leaks into the reply.
    std::vector<std::byte> in(sizeof(tarnwick_bank_select_wide), std::byte{0xEE});
    in[0] = std::byte{0x02};
    in[1] = std::byte{0x00};
    in[2] = std::byte{0x00};
    in[3] = std::byte{0x00};
    const auto d = decode_ioctl(TARNWICK_IOCTL_BANK_SELECT_WIDE, in, in.size());
    ASSERT_TRUE(d.call);
    EXPECT_EQ(d.call->code, 0x80002004u);
    EXPECT_EQ(d.call->output_length, 32u);
    ASSERT_EQ(d.call->input.size(), 4u);
    EXPECT_EQ(std::to_integer<int>(d.call->input[0]), 2);
    // 20 bytes would satisfy the narrow bank select, but the wide one declares 40.
    EXPECT_EQ(decode_ioctl(TARNWICK_IOCTL_BANK_SELECT_WIDE, std::span(in).first(20), in.size()).error, EINVAL);

    // The record lands behind the bank and the reserved word; bytes the
    // driver did not fill come back 0, never what the caller sent.
    std::vector<std::byte> record(32);
    // Every byte is distinct and none is zero, so a shifted copy and an unfilled byte both show.
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::byte>(0x40 + i);
    // information is the count the driver reports, filled what must arrive. The last case reports
    // 64 for a 32-byte record and must be cut to 32.
    struct Case {
        std::uint64_t information;
        std::size_t filled;
    } cases[] = {{32, 32}, {16, 16}, {0, 0}, {64, 32}};
    for (const Case& c : cases) {
        const auto out = encode_ioctl_reply(TARNWICK_IOCTL_BANK_SELECT_WIDE, in, record, c.information);
        ASSERT_EQ(out.size(), 40u);
        EXPECT_EQ(std::to_integer<int>(out[0]), 2);
        for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(std::to_integer<int>(out[i]), 0) << i;
        for (std::size_t i = 0; i < 32; ++i)
            EXPECT_EQ(out[8 + i], i < c.filled ? record[i] : std::byte{0}) << c.information << " " << i;
    }
}

using DeviceNode = MountedHost;

TEST_F(DeviceNode, IsASingleRegularFileWhoseOpensAreDeviceFiles) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat(device_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    ::close(fd);
    dispatcher_->wait_seen(MajorFunction::Close);
    std::vector<MajorFunction> majors;
    for (const Seen& s : dispatcher_->seen()) {
        if (s.major == MajorFunction::DeviceControl) continue;
        majors.push_back(s.major);
        EXPECT_EQ(s.name, "");
        EXPECT_EQ(s.mode, ProcessorMode::User);
    }
    EXPECT_THAT(majors, ::testing::ElementsAre(MajorFunction::Create, MajorFunction::Cleanup, MajorFunction::Close));
}

// Issues every ioctl on one descriptor, then compares the dispatcher's log with the expected
// controls. The log is in call order, so a call added here needs its entry at the same place in
// want.
TEST_F(DeviceNode, IoctlsReachTheDriverAsItsDeviceControls) {
    start();
    const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;

    // Status strings: the caller asks for a length and gets what the driver gave.
    dispatcher_->set_control_answer({std::byte{'a'}, std::byte{'b'}, std::byte{'c'}});
    tarnwick_status_read status{};
    // Room for 8 bytes is asked and 3 come back; both the return value and the length field must
    // say 3.
    status.length = 8;
    EXPECT_EQ(::ioctl(fd, TARNWICK_IOCTL_STATUS_READ, &status), 3);
    EXPECT_EQ(status.length, 3u);
    EXPECT_EQ(std::memcmp(status.data, "abc", 3), 0);

    // A service reply goes in whole.
    tarnwick_service_reply reply{};
    // Byte i holds i modulo 256, so a cut or shifted reply fails the comparison at the end.
    for (std::size_t i = 0; i < sizeof reply.bytes; ++i) reply.bytes[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(::ioctl(fd, TARNWICK_IOCTL_SERVICE_REPLY, &reply), 0);

    // A service wait stays pending until the driver hands a request out.
    tarnwick_service_request request{};
    std::atomic<int> waited{-1};
    std::thread waiter([&] { waited = ::ioctl(fd, TARNWICK_IOCTL_SERVICE_WAIT, &request); });
    // Needed before complete_oldest(), which does nothing while no request is pending; the waiter
    // would then never return and join() would hang.
    dispatcher_->wait_pending(1);
    dispatcher_->complete_oldest("COOKSEQ#");
    waiter.join();
    // The return value is the number of bytes handed out, 8 for this string.
    EXPECT_EQ(waited.load(), 8);
    EXPECT_EQ(std::memcmp(request.bytes, "COOKSEQ#", 8), 0);

    tarnwick_bank_select bank{};
    bank.bank = 3;
    // The 3 returned is the length of the answer "abc", not the bank; the wide select below sends
    // bank 5 and returns 3 as well.
    EXPECT_EQ(::ioctl(fd, TARNWICK_IOCTL_BANK_SELECT, &bank), 3);
    EXPECT_EQ(bank.bank, 3u);

    tarnwick_bank_select_wide wide{};
    wide.bank = 5;
    EXPECT_EQ(::ioctl(fd, TARNWICK_IOCTL_BANK_SELECT_WIDE, &wide), 3);
    EXPECT_EQ(wide.bank, 5u);
    // The record's first three bytes are 61 62 63 and the fourth was not filled, so it reads as
    // zero.
    EXPECT_EQ(wide.record.caller_address, 0x636261u);  // "abc", little-endian
    ::close(fd);

    struct Want {
        std::uint32_t code, in_length, out_length;
    };
    std::vector<Want> got;
    std::vector<std::byte> reply_input;
    for (const Seen& s : dispatcher_->seen()) {
        if (s.major != MajorFunction::DeviceControl) continue;
        got.push_back({s.code, s.in_length, s.out_length});
        // Only the service reply has 1044 input bytes, so the length is enough to pick it out.
        if (s.in_length == 1044) reply_input = s.input;
    }
    // The status read's length of 8 arrives as the output length, with no input. The service reply
    // and wait share a code and differ in their lengths, and the two bank selects differ only in
    // the output, 16 against 32.
    const Want want[] = {{0x80002000u, 0, 8},
                         {0x80002008u, 1044, 0},
                         {0x80002008u, 0, 1048},
                         {0x80002004u, 4, 16},
                         {0x80002004u, 4, 32}};
    // Must stop the test on a mismatch, as the loop indexes got by the size of want.
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(got[i].code, want[i].code) << i;
        EXPECT_EQ(got[i].in_length, want[i].in_length) << i;
        EXPECT_EQ(got[i].out_length, want[i].out_length) << i;
    }
    ASSERT_EQ(reply_input.size(), 1044u);
    EXPECT_EQ(std::memcmp(reply_input.data(), reply.bytes, 1044), 0);
}

TEST_F(DeviceNode, ADeviceFileThroughTheDriversDispatch) {
    // Without the recording dispatcher, the driver's own dispatch answers these requests.
    start(false);
    const int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    // A device file reads nothing until a write names its resource.
    char buf[4];
    EXPECT_EQ(::read(fd, buf, sizeof buf), 0);
    // A name too long for the naming write is refused; so is a resource the
    // chassis cannot serve (GENERIC has no VME).
    const std::string too_long(99, 'M');
    EXPECT_EQ(::write(fd, too_long.data(), too_long.size()), -1);
    EXPECT_EQ(errno, EINVAL);
    const char name[] = "\\M\\sEa(0-1)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(B)e(SM32752)";
    // sizeof counts the terminating zero, so it is written along with the name.
    EXPECT_EQ(::write(fd, name, sizeof name), -1);
    EXPECT_EQ(errno, EINVAL);

    // The reason went to the status ring, which the status read drains.
    std::string text;
    // One read returns at most TARNWICK_STATUS_READ_MAX bytes, so reading goes on until one
    // returns 0, which means the ring is empty.
    for (;;) {
        tarnwick_status_read status{};
        status.length = TARNWICK_STATUS_READ_MAX;
        const int n = ::ioctl(fd, TARNWICK_IOCTL_STATUS_READ, &status);
        ASSERT_GE(n, 0) << errno;
        if (n == 0) break;
        ASSERT_EQ(status.length, static_cast<std::uint32_t>(n));
        // Status strings carry UTF-16 text; its low bytes are enough here.
        for (int i = 0; i + 1 < n; i += 2) text.push_back(static_cast<char>(status.data[i]));
    }
    // Searches instead of comparing, so other strings in the ring do not matter.
    EXPECT_NE(text.find("doesn't support local chassis VME transfers"), std::string::npos) << text;
    ::close(fd);
}

}  // namespace
}  // namespace tarnwick::frontend::testing
