// The chassis control channel through tarnwickd's host on the built-in
// chassis: interrupts reaching event files, the other master's cycles
// reaching slave memory, the lines, faults, the trace of a master read,
// far-side memory, and the channel refusing another user.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/host.h"
#include "daemon/tests/host_test.h"
#include "library/include/tarnwick.h"
#include "protocol/chassis_socket.h"
#include "protocol/command_client.h"

namespace tarnwick::daemon {
namespace {

struct Answer {
    std::vector<std::string> lines;
    std::vector<std::string> data;
    std::vector<chassis_wire::CycleRecord> cycles;
    char end = 0;  // K or E
    std::string last;
};

class ChassisEndToEnd : public testing::HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NE(host_->chassis_server(), nullptr);
        socket_ = host_->options().chassis_socket_path();
    }

    // Reads a command's answer to its end.
    static Answer answer(command_wire::Client& c) {
        Answer a;
        while (auto r = c.next()) {
            if (r->empty()) continue;
            const std::string body = r->substr(1);
            switch ((*r)[0]) {
                case command_wire::kLine: a.lines.push_back(body); break;
                case command_wire::kData: a.data.push_back(body); break;
                case chassis_wire::kCycle:
                    if (auto cycle = chassis_wire::decode_cycle(body)) a.cycles.push_back(*cycle);
                    break;
                default:
                    a.end = (*r)[0];
                    a.last = body;
                    return a;
            }
        }
        return a;
    }
    Answer run(const std::string& command) {
        command_wire::Client c;
        EXPECT_TRUE(c.connect(socket_.string())) << errno;
        EXPECT_TRUE(c.command(command));
        return answer(c);
    }
    // An occurrence completes only a read already waiting: the test waits
    // for it to pend first.
    void wait_for_pending_read() {
        while (host_->events()->files().pending_reads() == 0) std::this_thread::yield();
    }
    static std::uint32_t le32(const unsigned char* p) {
        return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    }

    std::filesystem::path socket_;
};

TEST_F(ChassisEndToEnd, AnInterruptReachesAnEventFileWithItsStatusId) {
    const int fd = open_file("H", "I(3)T(50000000)", O_RDONLY);  // waits up to 5 s
    ASSERT_GE(fd, 0) << errno;
    auto reader = std::async(std::launch::async, [&] {
        std::array<unsigned char, 20> r{};
        return ::read(fd, r.data(), r.size()) == 20 ? r : std::array<unsigned char, 20>{};
    });
    wait_for_pending_read();
    const Answer a = run("irq 3 0x42");
    EXPECT_EQ(a.end, command_wire::kDone) << a.last;
    ASSERT_GE(a.lines.size(), 2u);
    EXPECT_NE(a.lines[1].find("acknowledged level 3 status/ID 0x42"), std::string::npos) << a.lines[1];
    const auto record = reader.get();
    EXPECT_EQ(record[0], 'O');
    EXPECT_EQ(record[1], 'K');
    EXPECT_EQ(record[2], 3);
    EXPECT_EQ(le32(record.data() + 8), 0x42u);
    ::close(fd);
}

TEST_F(ChassisEndToEnd, APeriodicInterruptIsCountedByAnEventFile) {
    // Reads of 100 ms: every record, an occurrence or a timeout, carries the
    // count of occurrences so far, so none is missed however the reads and
    // the interrupts interleave.
    const int fd = open_file("H", "I(2)T(1000000)", O_RDONLY);
    ASSERT_GE(fd, 0) << errno;
    auto tool = std::async(std::launch::async, [&] { return run("irq 2 0x21 --every 20ms --count 5"); });
    std::uint32_t count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (count < 5 && std::chrono::steady_clock::now() < deadline) {
        std::array<unsigned char, 20> r{};
        ASSERT_EQ(::read(fd, r.data(), r.size()), 20);
        count = le32(r.data() + 4);
    }
    EXPECT_EQ(count, 5u);
    const Answer a = tool.get();
    EXPECT_EQ(a.end, command_wire::kDone);
    // A period that found a request still pending (a slow machine) makes no
    // new one, so the counts hold either way.
    EXPECT_EQ(a.last.rfind("raised 5, acknowledged 5, overruns ", 0), 0u) << a.last;
    ::close(fd);
}

TEST_F(ChassisEndToEnd, TheOtherMasterWritesSlaveMemoryThatTheFileAndItsMappingShow) {
    // At A32 200000h: the chassis' A32 memory board ends below it.
    const int fd = open_file("S", "sEcNcPp(A)t(N)a(#100)z(200000)uNuCuIe(N)");
    ASSERT_GE(fd, 0) << errno;
    tarnwick_slave_assignments a{};
    tarnwick_mapping m{};
    ASSERT_EQ(tarnwick_map_slave_file_at(fd, (dir_ / "map.sock").c_str(), &a, &m), 0);
    char where[32];
    std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(a.vme_user_offset));
    const Answer w = run(std::string("bus write A32 ") + where + " 0xCAFEF00D");
    EXPECT_EQ(w.end, command_wire::kDone) << w.last;
    unsigned char got[4] = {};
    EXPECT_EQ(::pread(fd, got, 4, 0), 4);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 4), (std::vector<unsigned char>{0xCA, 0xFE, 0xF0, 0x0D}));
    EXPECT_EQ(std::memcmp(m.address, got, 4), 0);
    // And read back from the far side.
    const Answer r = run(std::string("bus read A32 ") + where + " --width D16");
    EXPECT_EQ(r.last, "0xCAFE");
    // D64 goes as a one-beat MBLT, which the slave window takes as well.
    std::snprintf(where, sizeof where, "0x%llX", static_cast<unsigned long long>(a.vme_user_offset + 8));
    EXPECT_EQ(run(std::string("bus write A32 ") + where + " 0x0123456789ABCDEF --width D64").end, command_wire::kDone);
    EXPECT_EQ(run(std::string("bus read A32 ") + where + " --width D64").last, "0x0123456789ABCDEF");
    unsigned char wide[8] = {};
    EXPECT_EQ(::pread(fd, wide, 8, 8), 8);
    EXPECT_EQ(wide[0], 0x01);
    EXPECT_EQ(wide[7], 0xEF);
    const Answer a16 = run("bus read A16 0x100 --width D64");
    EXPECT_EQ(a16.end, command_wire::kFailed);
    EXPECT_EQ(a16.last, "D64 is a one-beat MBLT cycle: A24, A32 or A64 only (or give --am)");
    tarnwick_unmap(&m);
    ::close(fd);
}

TEST_F(ChassisEndToEnd, SysfailDrivenByTheToolIsSeenAsItsEvent) {
    const int fd = open_file("H", "I(11)T(50000000)", O_RDONLY);
    ASSERT_GE(fd, 0) << errno;
    auto reader = std::async(std::launch::async, [&] {
        std::array<unsigned char, 20> r{};
        return ::read(fd, r.data(), r.size()) == 20 ? r : std::array<unsigned char, 20>{};
    });
    wait_for_pending_read();
    EXPECT_EQ(run("line sysfail on").last, "sysfail is asserted (driven by the tool)");
    const auto record = reader.get();
    EXPECT_EQ(record[0], 'O');
    EXPECT_EQ(record[2], 11);
    EXPECT_EQ(run("line sysfail off").last, "sysfail is released");
    ::close(fd);
}

TEST_F(ChassisEndToEnd, TheTraceShowsTheCyclesOfAMasterRead) {
    // The daemon's bus keeps no cycle log unless a trace asks for one.
    sim::vme::Backplane& bus = host_->chassis_control()->bus();
    EXPECT_FALSE(bus.log_enabled());
    command_wire::Client c;
    ASSERT_TRUE(c.connect(socket_.string()));
    ASSERT_TRUE(c.command("trace --space A32 --address 0xA000-0xA0FF"));
    const auto first = c.next();
    ASSERT_TRUE(first && (*first)[0] == command_wire::kLine);
    EXPECT_TRUE(bus.log_enabled());
    const int fd = open_file("M", "sEa(a000#10)t(4)f(B)", O_RDONLY);
    ASSERT_GE(fd, 0) << errno;
    char bytes[16];
    EXPECT_EQ(::read(fd, bytes, sizeof bytes), 16);
    ::close(fd);
    // Other cycles of the same range would count too; there are none here.
    std::vector<chassis_wire::CycleRecord> cycles;
    while (cycles.size() < 4) {
        auto r = c.next();
        ASSERT_TRUE(r.has_value());
        if ((*r)[0] == chassis_wire::kCycle) cycles.push_back(*chassis_wire::decode_cycle(r->substr(1)));
    }
    c.send(command_wire::kStop);
    const Answer end = answer(c);
    EXPECT_EQ(end.end, command_wire::kDone);
    EXPECT_FALSE(bus.log_enabled());
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cycles[i].am, 0x09u);
        EXPECT_EQ(cycles[i].width, 32u);
        EXPECT_EQ(cycles[i].space, "A32");
        EXPECT_EQ(cycles[i].address, 0xA000u + 4 * i);
        EXPECT_FALSE(cycles[i].write);
        EXPECT_EQ(cycles[i].status, "ok");
    }
}

TEST_F(ChassisEndToEnd, FarSideMemoryAndFaults) {
    command_wire::Client load;
    ASSERT_TRUE(load.connect(socket_.string()));
    ASSERT_TRUE(load.command("mem load A24 0x101 5"));
    ASSERT_TRUE(load.send(command_wire::kData, "hello"));
    EXPECT_EQ(answer(load).end, command_wire::kDone);
    const Answer dump = run("mem dump A24 0x100 7");
    EXPECT_EQ(dump.end, command_wire::kDone);
    ASSERT_EQ(dump.data.size(), 1u);
    EXPECT_EQ(dump.data[0], std::string("\0hello\0", 7));
    EXPECT_EQ(run("mem dump A32 0 4").end, command_wire::kFailed) << "nothing answers at A32 0";

    // One read of the master file ends with a bus error (the default e(N)
    // answers FFh bytes for it), the next is served.
    EXPECT_EQ(run("fault berr A32 0xA000-0xA003 --count 1").end, command_wire::kDone);
    const int fd = open_file("M", "sEa(a000#4)t(4)f(B)", O_RDONLY);
    ASSERT_GE(fd, 0) << errno;
    unsigned char got[4] = {};
    EXPECT_EQ(::pread(fd, got, 4, 0), 4);
    EXPECT_EQ(got[0], 0xFF);
    run("bus write A32 0xA000 0x01020304");
    EXPECT_EQ(::pread(fd, got, 4, 0), 4);
    EXPECT_EQ(got[0], 0x01);
    ::close(fd);
    const Answer unknown = run("fault sparks");
    EXPECT_EQ(unknown.end, command_wire::kFailed);
    EXPECT_NE(run("fault list").lines.size(), 0u);
    EXPECT_EQ(run("fault pci-parity").end, command_wire::kDone);
}

TEST_F(ChassisEndToEnd, BadCommandsAreRefusedWithTheirUsage) {
    const char* cases[] = {"",
                           "fly",
                           "irq 9 1",
                           "irq 3",
                           "bus read A99 0",
                           "bus write A16 0x10 0x1FFFF --width D16",
                           "bus read A16 0x11 --width D16",
                           "line sysfail maybe",
                           "mem dump A16 0xFFFF 2",
                           "trace --space Q"};
    for (const char* c : cases) {
        const Answer a = run(c);
        EXPECT_EQ(a.end, command_wire::kFailed) << c;
        EXPECT_FALSE(a.last.empty()) << c;
    }
}

TEST_F(ChassisEndToEnd, TheChannelRefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a part of the test as another user";
    struct stat st {};
    ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    auto as_other = [&] {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(100);
            command_wire::Client c;
            if (!c.connect(socket_.string())) ::_exit(errno == EACCES ? 1 : 101);
            c.command("line sysfail on");
            const auto r = c.next();
            ::_exit(r && (*r)[0] == command_wire::kFailed ? 2 : 102);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(as_other(), 1) << "the socket file is the daemon user's";
    // Even where the file lets it connect, the daemon answers it nothing.
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    EXPECT_EQ(as_other(), 2);
    EXPECT_FALSE(host_->chassis_server() == nullptr);
    EXPECT_EQ(run("line sysfail").last, "sysfail is released");
}

}  // namespace
}  // namespace tarnwick::daemon
