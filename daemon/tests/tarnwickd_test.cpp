// Runs the real tarnwickd binary.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/tests/daemon_process.h"
#include "driver/vdrive/tests/fat_tools.h"
#include "sim/machine.h"
#include "sim/xvme674/chassis.h"
#include "tarnwick_version.h"

namespace {

using tarnwick::daemon::testing::Daemon;
using tarnwick::daemon::testing::mounted;
using tarnwick::daemon::testing::names_in;
using tarnwick::daemon::testing::Tarnwickd;

TEST_F(Tarnwickd, StartsOnTheDefaultChassisAndStopsCleanlyOnSigterm) {
    REQUIRE_FUSE();
    // Both rounds use the same state directory, so the SIGINT round starts on the registry file
    // and directories that the SIGTERM round left behind.
    for (int sig : {SIGTERM, SIGINT}) {
        Daemon d({"--state-dir", state_.string()});
        // Waiting for this line ensures that the daemon has finished starting; it is logged only
        // after host.start succeeds.
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        EXPECT_NE(d.output().find("CPU model XVME655"), std::string::npos) << d.output();
        d.signal(sig);
        EXPECT_EQ(d.wait_exit(), 0) << d.output();
        EXPECT_NE(d.output().find("stopped"), std::string::npos) << d.output();
        // The first run wrote the default registry into the state directory.
        EXPECT_TRUE(std::filesystem::exists(state_ / "registry.reg"));
    }
}

TEST_F(Tarnwickd, UnknownModelExitsNonZeroWithTheDriversMessage) {
    Daemon d({"--state-dir", state_.string(), "--model", "NOSUCHBOARD"});
    EXPECT_NE(d.wait_exit(), 0);
    EXPECT_NE(d.output().find("Registry CPU_Model unsupported"), std::string::npos) << d.output();
    EXPECT_NE(d.output().find("STATUS_DEVICE_NOT_CONNECTED"), std::string::npos) << d.output();
    // After the driver's message, what may be chosen instead.
    // The rows in table order.
    EXPECT_NE(d.output().find("\nCPU models: XVME674 XVME655 GMSV254 "), std::string::npos) << d.output();
    EXPECT_NE(d.output().find(" GENERIC "), std::string::npos) << d.output();
    EXPECT_NE(d.output().find(" RADSTONESE1 ESI660\n"), std::string::npos) << d.output();
}

TEST_F(Tarnwickd, MachineFromADescriptionFile) {
    REQUIRE_FUSE();
    std::filesystem::create_directories(state_);
    // A machine without a VME bridge, and the XVME-674 board's chassis, run
    // the model that needs no bridge.
    for (const std::string& text : {std::string(tarnwick::sim::Machine::default_description()),
                                    tarnwick::sim::xvme674::example_chassis_description()}) {
        const auto good = state_ / "machine.txt";
        std::ofstream(good) << text;
        Daemon d({"--state-dir", state_.string(), "--machine", good.string(), "--model", "GENERIC"});
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        d.signal(SIGTERM);
        EXPECT_EQ(d.wait_exit(), 0) << d.output();
    }
    const auto bad = state_ / "broken.txt";
    std::ofstream(bad) << "this is not a machine\n";
    Daemon d({"--state-dir", state_.string(), "--machine", bad.string()});
    EXPECT_EQ(d.wait_exit(), 1);
    EXPECT_NE(d.output().find(bad.string() + ":1:"), std::string::npos) << d.output();
    // A file that cannot be read says why.
    for (const auto& [path, reason] :
         {std::pair{state_ / "missing.txt", "No such file or directory"}, std::pair{state_, "Is a directory"}}) {
        Daemon m({"--state-dir", (state_ / "m").string(), "--machine", path.string()});
        EXPECT_EQ(m.wait_exit(), 1);
        EXPECT_NE(m.output().find(path.string() + ": cannot be read: " + reason), std::string::npos) << m.output();
    }
}

TEST_F(Tarnwickd, RegistryOptionAndModelOverride) {
    REQUIRE_FUSE();
    std::filesystem::create_directories(state_);
    // The file lies outside the state directory "s" used below, so a daemon that ignored
    // --registry would not find this model.
    const auto reg = state_ / "elsewhere.reg";
    const std::string text =
        "Windows Registry Editor Version 5.00\n\n"
        "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Tarnwick\\Parameters]\n"
        "\"CPU_Model\"=\"NOSUCHBOARD\"\n";
    std::ofstream(reg) << text;
    {
        Daemon d({"--state-dir", (state_ / "s").string(), "--registry", reg.string()});
        EXPECT_NE(d.wait_exit(), 0);  // the registry's model is read
        EXPECT_NE(d.output().find("Registry CPU_Model unsupported"), std::string::npos) << d.output();
    }
    // Same registry as before, so only --model can make this start succeed. The lower-case
    // spelling also shows that the model name is matched without regard to case.
    Daemon d({"--state-dir", (state_ / "s").string(), "--registry", reg.string(), "--model", "generic"});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
    // With --registry given, no default file may appear at the usual place in the state directory.
    EXPECT_FALSE(std::filesystem::exists(state_ / "s" / "registry.reg"));
    // The override is for the run only: the file still names its own model.
    std::ifstream in(reg);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(after.find("\"CPU_Model\"=\"NOSUCHBOARD\""), std::string::npos) << after;
}

TEST_F(Tarnwickd, MountsTheVdriveAndTheDeviceNodeAndUnmountsOnSignal) {
    REQUIRE_FUSE();
    const auto vdrive = state_ / "drive";
    const auto node = state_ / "node";
    for (int sig : {SIGTERM, SIGINT}) {
        Daemon d({"--state-dir", state_.string(), "--vdrive", vdrive.string(), "--device", node.string()});
        ASSERT_TRUE(d.wait_for("running until")) << d.output();
        EXPECT_TRUE(mounted(vdrive));
        EXPECT_TRUE(mounted(node));
        EXPECT_EQ(names_in(vdrive), (std::vector<std::string>{"ABOUTQ7.TXT", "H", "I", "M", "S", "TRNWLOG.TXT", "V"}));
        EXPECT_TRUE(std::filesystem::is_regular_file(node));
        std::ifstream about(vdrive / "ABOUTQ7.TXT");
        std::string first;
        std::getline(about, first);
        EXPECT_EQ(first, "Tarnwick, Version 4.2\r");

        // vdrive.img is the drive's image, and the outside checkers read it.
        std::array<std::uint8_t, tarnwick::vdrive::kImageSize> image{};
        std::ifstream img(state_ / "vdrive.img", std::ios::binary);
        img.read(reinterpret_cast<char*>(image.data()), image.size());
        ASSERT_EQ(img.gcount(), static_cast<std::streamsize>(image.size()));
        EXPECT_TRUE(tarnwick::vdrive::testing::unexpected_fsck_complaints(image).empty());
        const auto root = tarnwick::vdrive::testing::mdir_lines(image, "::/");
        EXPECT_TRUE(std::any_of(root.begin(), root.end(),
                                [](const std::string& l) { return l.find("ABOUTQ7") != std::string::npos; }));

        d.signal(sig);
        EXPECT_EQ(d.wait_exit(), 0) << d.output();
        EXPECT_FALSE(mounted(vdrive));
        EXPECT_FALSE(mounted(node));
    }
}

TEST_F(Tarnwickd, ANameTheParserRefusesFailsWithEaccesAndTheDaemonLogsWhy) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto name = state_ / "V" / "M" / "sXa(a000#100)";
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    // Saved at once, because close and the test macros may change errno.
    const int error = errno;
    EXPECT_EQ(fd, -1);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(error, EACCES);
    // The log line arrives through the pipe independently of the failed open, so the test waits
    // for it instead of searching the output read so far.
    EXPECT_TRUE(d.wait_for("sX is unknown")) << d.output();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tarnwickd, ACrashedDaemonsStaleMountIsCleanedUpAtTheNextStart) {
    REQUIRE_FUSE();
    const auto vdrive = state_ / "V";
    {
        Daemon crashed({"--state-dir", state_.string()});
        ASSERT_TRUE(crashed.wait_for("running until")) << crashed.output();
        // SIGKILL cannot be caught, so the daemon has no chance to unmount. wait_exit then makes
        // sure that it is gone before its mount is examined.
        crashed.signal(SIGKILL);
        crashed.wait_exit();
    }
    struct stat st {};
    ASSERT_EQ(::stat(vdrive.c_str(), &st), -1);
    // The kernel answers ENOTCONN for a FUSE mount whose server has died. This proves that the
    // stale mount is really there before the next daemon starts.
    ASSERT_EQ(errno, ENOTCONN);
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    // Seven names are the full root listing, the same entries that the mount test spells out, so
    // the new drive is being served and not the bare directory.
    EXPECT_EQ(names_in(vdrive).size(), 7u);
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
    EXPECT_FALSE(mounted(vdrive));
    EXPECT_FALSE(mounted(state_ / "TARNWICK"));
}

TEST_F(Tarnwickd, UsageAndBadOptions) {
    Daemon help({"--help"});
    EXPECT_EQ(help.wait_exit(), 0);
    EXPECT_NE(help.output().find("--state-dir DIR"), std::string::npos);
    Daemon bad({"--bogus"});
    EXPECT_EQ(bad.wait_exit(), 2);
    EXPECT_NE(bad.output().find("unknown option: --bogus"), std::string::npos);
    Daemon version({"--version"});
    EXPECT_EQ(version.wait_exit(), 0);
    EXPECT_EQ(version.output(), "tarnwickd (Tarnwick) " TARNWICK_VERSION "\n");
}

// Event files through the daemon: the core's timer ticks reach a waiting
// read as "OK" records with a growing count, and a read on a VME level that
// nothing raises ends with its timeout as "TO".
TEST_F(Tarnwickd, EventFilesCompleteReadsWithTheirRecords) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto h = state_ / "V" / "H";
    // Assembles a little-endian value byte by byte, whatever the host's byte order. The top byte
    // is widened to unsigned first, since shifting a value of 0x80 or more left by 24 would not
    // fit in an int.
    auto le32 = [](const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    };
    {
        // Every 20 ms (the clock increment is 15.6 ms), for ever; a read waits
        // up to 10 s.
        const int fd = ::open((h / "I(17)L(200000)H(-1)T(100000000)").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << errno << "\n" << d.output();
        unsigned char first[20] = {}, second[20] = {};
        ASSERT_EQ(::read(fd, first, sizeof first), 20);
        // Each read takes one 20-byte record. The second count need only be larger than the first,
        // not larger by one, as several ticks may pass between the two reads.
        ASSERT_EQ(::read(fd, second, sizeof second), 20);
        EXPECT_EQ(first[0], 'O');
        // Bytes 2 and 3 hold the number given in I(...), low byte first.
        EXPECT_EQ(first[2] | first[3] << 8, 17);
        EXPECT_GE(le32(first + 4), 1u);
        EXPECT_GT(le32(second + 4), le32(first + 4));
        EXPECT_EQ(le32(second + 8), 0u);  // the timer has no status/ID
        ::close(fd);
    }
    {
        // Level 2 with a 100 ms timeout: nothing interrupts on this chassis.
        const int fd = ::open((h / "I(2)T(1000000)").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << errno << "\n" << d.output();
        unsigned char record[20] = {};
        // A timeout is not a read error: the read still returns a full record, marked "TO", with
        // level 2 and a count of 0.
        ASSERT_EQ(::read(fd, record, sizeof record), 20);
        EXPECT_EQ(record[0], 'T');
        EXPECT_EQ(record[2] | record[3] << 8, 2);
        EXPECT_EQ(le32(record + 4), 0u);
        ::close(fd);
    }
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

}  // namespace

// The README's first session: a master range of the chassis' A32 memory
// read pretty-printed (its entry shown while it is open) and written and read
// back in binary through the V drive.
static void first_session(const std::filesystem::path& state, std::vector<std::string> args) {
    args.insert(args.begin(), {"--state-dir", state.string()});
    Daemon d(args);
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto m = state / "V" / "M";
    const std::string pretty = "sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)";
    {
        const int fd = ::open((m / pretty).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << errno << "\n" << d.output();
        // While it is open, M shows its entry: 16 lines of 81 characters.
        bool listed = false;
        for (const auto& e : std::filesystem::directory_iterator(m)) {
            std::string shown = e.path().filename().string();
            std::transform(shown.begin(), shown.end(), shown.begin(), ::toupper);
            std::string want = pretty;
            std::transform(want.begin(), want.end(), want.begin(), ::toupper);
            if (shown == want) listed = e.file_size() == 1296;
        }
        EXPECT_TRUE(listed);
        char line[81];
        ASSERT_EQ(::pread(fd, line, sizeof line, 81), 81);
        const std::string text(line, sizeof line);
        EXPECT_EQ(text.rfind("0x0000A010:", 0), 0u) << text;
        EXPECT_EQ(text.substr(79), "\r\n") << text;
        ::close(fd);
    }
    // The kernel sends the release after close() returns and a worker of the
    // daemon handles it: look until the entry is gone (the limit, as for the
    // daemon's output, only guards against a hung daemon).
    for (int i = 0; i < 2000 && !names_in(m).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(names_in(m).empty()) << "the entry goes with the last close";

    const auto binary = m / "sEa(a000#100)t(2A)f(B)";
    const int w = ::open(binary.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0) << errno;
    EXPECT_EQ(::pwrite(w, "Tarnwick", 8, 0), 8);
    ::close(w);
    const int r = ::open(binary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(r, 0) << errno;
    char back[8] = {};
    EXPECT_EQ(::pread(r, back, sizeof back, 0), 8);
    ::close(r);
    EXPECT_EQ(std::string(back, 8), "Tarnwick");
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tarnwickd, AFirstSessionOnTheDefaultChassis) {
    REQUIRE_FUSE();
    first_session(state_, {});
}

// --model XVME674 runs on that board's chassis with the same devices.
TEST_F(Tarnwickd, AFirstSessionOnTheXvme674Chassis) {
    REQUIRE_FUSE();
    first_session(state_, {"--model", "XVME674"});
}

// --model BIT3 runs on a PC that reaches the same devices through the Bit3
// adapter's cable.
TEST_F(Tarnwickd, AFirstSessionOnTheBit3Chassis) {
    REQUIRE_FUSE();
    first_session(state_, {"--model", "BIT3"});
}
