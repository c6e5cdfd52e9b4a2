// The tarnwick tool against the real tarnwickd: what it shows of the
// daemon's messages, models, chassis and system information, how it drives
// the simulated chassis (interrupts, the other master, memory through
// files, the trace and its value-change dump), and how it fails.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/tests/daemon_process.h"
#include "tarnwick_version.h"

namespace tarnwick::daemon::testing {
namespace {

class Tool : public Tarnwickd {
protected:
    // The tool run to its end: exit status and everything it printed.
    std::pair<int, std::string> tool(std::vector<std::string> args, DaemonSetup setup = {}) {
        setup.program = TARNWICK_TOOL_PATH;
        Daemon run(std::move(args), setup);
        const int status = run.wait_exit();
        return {status, run.output()};
    }
    std::string socket() const { return (state_ / "status.sock").string(); }
    std::string chassis() const { return (state_ / "chassis.sock").string(); }
    std::pair<int, std::string> chassis_tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--chassis-socket", chassis()});
        return tool(std::move(args));
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

TEST_F(Tool, ShowsTheDaemonsMessagesAndFollowsNewOnes) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto refuse = [&](const std::string& name) {
        const int fd = ::open((state_ / "V" / "M" / name).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(fd, -1);
        if (fd >= 0) ::close(fd);
    };
    refuse("sXa(a000#100)");
    const auto [status, text] = tool({"--socket", socket(), "status"});
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("Tarnwick(space_letter.cpp,"), std::string::npos) << text;
    EXPECT_NE(text.find("sX is unknown."), std::string::npos) << text;

    // Following: the kept line first, then a refusal made meanwhile.
    DaemonSetup as_tool;
    as_tool.program = TARNWICK_TOOL_PATH;
    Daemon follow({"--socket", socket(), "status", "-f"}, as_tool);
    ASSERT_TRUE(follow.wait_for("sX is unknown.")) << follow.output();
    refuse("sEa(a000#100)t(9)");
    ASSERT_TRUE(follow.wait_for("after T( (transfer width specifier). Not 9")) << follow.output();
    follow.signal(SIGTERM);
    follow.wait_exit();
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, DescribesTheModelsTheChassisAndTheBoard) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto [m_status, models] = tool({"--socket", socket(), "models"});
    EXPECT_EQ(m_status, 0);
    EXPECT_NE(models.find("* XVME655       Universe  XYCOM            XVME655          655"), std::string::npos)
        << models;
    EXPECT_NE(models.find("  GENERIC       generic   UNKNOWN          GENERIC-NONVME   0\n"), std::string::npos)
        << models;
    EXPECT_NE(models.find("  RADSTONESE1   TSI148    RADSTONE         ScreamingEagle   1\n"), std::string::npos)
        << models;
    EXPECT_EQ(std::count(models.begin(), models.end(), '\n'), 28) << "a heading and the 27 rows";

    const auto [c_status, chassis] = tool({"--socket", socket(), "chassis"});
    EXPECT_EQ(c_status, 0);
    EXPECT_TRUE(
        chassis.starts_with("# The machine of this tarnwickd: the built-in chassis, CPU model XVME655 "
                            "(Universe back-end).\n"))
        << chassis;
    EXPECT_NE(chassis.find("[device a32-memory]\nkind = vme-memory\nspace = A32\nbase = 0x8000"), std::string::npos)
        << chassis;

    const auto [i_status, info] = tool({"--socket", socket(), "info"});
    EXPECT_EQ(i_status, 0);
    EXPECT_TRUE(info.starts_with("Vendor XYCOM.  Model XVME655.  Rev 655.\nPCI bus 0, slot ")) << info;
    EXPECT_NE(info.find(": vendor 10E3h, device 0h\nDEVSEL timing: "), std::string::npos) << info;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, FailsClearly) {
    std::filesystem::create_directories(state_);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--socket", socket(), "status"}, 1, "cannot reach tarnwickd at " + socket() + ": No such file or directory"},
        {{"frobnicate"}, 2, "tarnwick: unknown command: frobnicate\nusage: tarnwick"},
        {{}, 2, "tarnwick: no command given"},
        {{"status", "-x"}, 2, "status takes only -f (--follow)"},
        {{"models", "all"}, 2, "models takes no arguments"},
        {{"--socket"}, 2, "--socket needs a path"},
        {{"--version"}, 0, "tarnwick (Tarnwick) " TARNWICK_VERSION "\n"},
        {{"help"}, 0, "  status [-f]\n      the driver's messages"},
        {{"irq"}, 2, "usage: tarnwick irq LEVEL VECTOR"},
        {{"irq", "3", "0x42 0x43"}, 2, "an argument may not be empty or hold blanks: '0x42 0x43'"},
        {{"mem", "dump", "A32", "0", "4"}, 2, "usage: tarnwick mem dump|load SPACE ADDRESS LENGTH FILE"},
        {{"mem", "load", "A24", "0", "4", (state_ / "absent.bin").string()},
         1,
         "cannot read " + (state_ / "absent.bin").string()},
        {{"--chassis-socket", (state_ / "none.sock").string(), "parts"},
         1,
         "--chassis-socket or TARNWICK_CHASSIS_SOCKET names another socket"},
    };
    for (const Case& c : cases) {
        const auto [status, text] = tool(c.args);
        EXPECT_EQ(status, c.status) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// The socket reaches those the mounts reach: its mode and group are theirs,
// and anyone else is turned away by the file system.
TEST_F(Tool, TheSocketHasTheMountsModeAndGroup) {
    REQUIRE_FUSE();
    if (::geteuid() != 0) GTEST_SKIP() << "runs the tool as another user";
    Daemon d({"--state-dir", state_.string(), "--mount-mode", "0640"});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    struct stat st {};
    ASSERT_EQ(::stat(socket().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::filesystem::permissions(state_, std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    DaemonSetup nobody;
    nobody.user = {65534, 65534};
    const auto [status, text] = tool({"--socket", socket(), "models"}, nobody);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("Permission denied"), std::string::npos) << text;
    // The chassis socket is the daemon's user's alone, whatever the mounts'
    // mode; the tool says so and looks no further.
    const std::string chassis = (state_ / "chassis.sock").string();
    const auto [refused, why] = tool({"--chassis-socket", chassis, "irq", "3", "0x42"}, nobody);
    EXPECT_EQ(refused, 1);
    EXPECT_NE(why.find("cannot reach tarnwickd at " + chassis +
                       ": Permission denied\n(the chassis socket is for "
                       "tarnwickd's own user and root only)"),
              std::string::npos)
        << why;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, RaisesAnInterruptThatAnEventFileReceives) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    // A read of up to 5 s; the interrupter raises every 50 ms until one of
    // its requests finds the read waiting.
    const int fd = ::open((state_ / "V" / "H" / "I(3)T(50000000)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    auto reader = std::async(std::launch::async, [&] {
        std::array<unsigned char, 20> r{};
        return ::read(fd, r.data(), r.size()) == 20 ? r : std::array<unsigned char, 20>{};
    });
    const auto [status, text] = chassis_tool({"irq", "3", "0x42", "--every", "50ms", "--count", "40"});
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("acknowledged level 3 status/ID 0x42 at "), std::string::npos) << text;
    EXPECT_NE(text.find("raised 40, acknowledged "), std::string::npos) << text;
    const auto record = reader.get();
    EXPECT_EQ(std::string(record.begin(), record.begin() + 2), "OK");
    EXPECT_EQ(record[2], 3);
    EXPECT_EQ(le32(record.data() + 8), 0x42u);
    ::close(fd);

    // An interrupter's refusal is the tool's failure, with the daemon's reason.
    const auto [bad, why] = chassis_tool({"irq", "9", "1"});
    EXPECT_EQ(bad, 1) << why;
    EXPECT_NE(why.find("tarnwick: "), std::string::npos) << why;
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

TEST_F(Tool, LoadsAndDumpsMemoryThroughFiles) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    // 70000 bytes: more than one record each way, and an odd length.
    std::string bytes(70000, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    const auto in = state_ / "in.bin", out = state_ / "out.bin";
    std::ofstream(in, std::ios::binary) << bytes;
    auto [loaded, load_text] = chassis_tool({"mem", "load", "A24", "0x1001", "70000", in.string()});
    ASSERT_EQ(loaded, 0) << load_text;
    auto [dumped, dump_text] = chassis_tool({"mem", "dump", "A24", "0x1000", "70002", out.string()});
    ASSERT_EQ(dumped, 0) << dump_text;
    const std::string back = slurp(out);
    ASSERT_EQ(back.size(), 70002u);
    EXPECT_EQ(back.substr(1, 70000), bytes) << "what was loaded is dumped";

    // The master file reads what the other master loaded.
    const int fd = ::open((state_ / "V" / "M" / "sSa(1000#10)t(4)f(B)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    char head[16];
    EXPECT_EQ(::read(fd, head, sizeof head), 16);
    EXPECT_EQ(std::string(head, 16), back.substr(0, 16));
    ::close(fd);

    // A dump that fails on the bus leaves no file behind.
    const auto failed = state_ / "failed.bin";
    const auto [bad, why] = chassis_tool({"mem", "dump", "A32", "0", "4", failed.string()});
    EXPECT_EQ(bad, 1) << why;
    EXPECT_FALSE(std::filesystem::exists(failed));
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

// A value-change dump read back: the wires' identifiers by name, and each
// time with the values that changed at it.
struct Dump {
    std::map<std::string, std::string> ids;  // name -> identifier
    std::vector<std::pair<long long, std::map<std::string, std::string>>> steps;
};

Dump parse_vcd(const std::string& text) {
    Dump d;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        if (header) {
            std::string w, type, bits, id, name;
            words >> w;
            if (w == "$var" && words >> type >> bits >> id >> name) d.ids[name] = id;
            if (w == "$enddefinitions") header = false;
            continue;
        }
        if (line.empty()) continue;
        if (line[0] == '#') {
            d.steps.push_back({std::stoll(line.substr(1)), {}});
        } else if (line[0] == 'b') {
            const auto space = line.find(' ');
            if (!d.steps.empty()) d.steps.back().second[line.substr(space + 1)] = line.substr(1, space - 1);
        } else if (!d.steps.empty()) {
            d.steps.back().second[line.substr(1)] = line.substr(0, 1);
        }
    }
    return d;
}

TEST_F(Tool, TracesCyclesUntilCtrlCAndWritesAValueChangeDump) {
    REQUIRE_FUSE();
    Daemon d({"--state-dir", state_.string()});
    ASSERT_TRUE(d.wait_for("running until")) << d.output();
    const auto vcd = state_ / "trace.vcd";
    DaemonSetup as_tool;
    as_tool.program = TARNWICK_TOOL_PATH;
    Daemon trace(
        {"--chassis-socket", chassis(), "trace", "--space", "A32", "--address", "0xA000-0xA0FF", "--vcd", vcd.string()},
        as_tool);
    ASSERT_TRUE(trace.wait_for("tracing; stop with Ctrl-C")) << trace.output();
    const int fd = ::open((state_ / "V" / "M" / "sEa(a000#8)t(4)f(B)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << errno;
    char bytes[8];
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 8);
    ::close(fd);
    ASSERT_TRUE(trace.wait_for("0x0000a004  AM 09  D32 R 0x00000000")) << trace.output();
    trace.signal(SIGINT);
    EXPECT_EQ(trace.wait_exit(), 0) << trace.output();
    EXPECT_NE(trace.output().find("0x0000a000  AM 09  D32 R 0x00000000"), std::string::npos) << trace.output();

    const Dump dump = parse_vcd(slurp(vcd));
    for (const char* wire : {"cycle", "address", "data", "am", "write", "width", "status"})
        EXPECT_TRUE(dump.ids.contains(wire)) << wire;
    // Two cycles: each raises the strobe with its address, read, D32, AM 09h
    // and status ok; the strobe falls between them and after the last.
    std::vector<std::string> addresses;
    std::string strobe;
    long long last = -1;
    for (const auto& [time, values] : dump.steps) {
        EXPECT_GT(time, last) << "times only grow";
        last = time;
        if (auto s = values.find(dump.ids.at("cycle")); s != values.end()) strobe += s->second;
        if (auto a = values.find(dump.ids.at("address")); a != values.end()) {
            addresses.push_back(a->second);
            EXPECT_EQ(values.at(dump.ids.at("am")), "1001");
            EXPECT_EQ(values.at(dump.ids.at("width")), "100000");
            EXPECT_EQ(values.at(dump.ids.at("write")), "0");
            EXPECT_EQ(values.at(dump.ids.at("status")), "0");
        }
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"1010000000000000", "1010000000000100"}));
    EXPECT_EQ(strobe, "1010");
    d.signal(SIGTERM);
    EXPECT_EQ(d.wait_exit(), 0) << d.output();
}

}  // namespace
}  // namespace tarnwick::daemon::testing
