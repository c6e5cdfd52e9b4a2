// Chassis and their service programs through the daemon on the built-in
// chassis: selection, the fifty slots, the commands and their time-out,
// the bus and board functions, Kernel C programs run by the library and the
// interrupt generator keys.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "library/include/tarnwick.h"
#include "library/src/chassis.h"
#include "library/src/file_io.h"
#include "library/src/kernelc_files.h"
#include "library/src/service_channel.h"
#include "library/tests/rig.h"
#include "platform/le_fields.h"

namespace tarnwick::library::testing {
namespace {

TEST_F(ChassisRig, TheFirstCallSelectsTheLocalChassisAndItsRootsAreOneChassis) {
    EXPECT_EQ(current_root(), (dir_ / "V").string() + "/");
    wait_for_open_files(1);  // the service program's file
    EXPECT_TRUE(set_vme_chassis("v:\\"));
    EXPECT_TRUE(set_vme_chassis((dir_ / "V" / "").c_str()));
    EXPECT_EQ(current_root(), (dir_ / "V").string() + "/") << "the slot's root as it was first given";
    wait_for_open_files(1);
    // The built-in chassis' bridge is a Universe, which can deadlock on
    // master cycles into its own slave windows; with none offered there is
    // nothing to watch for at this moment.
    EXPECT_TRUE(VME_MasterSlaveDeadLock_Watch());
    EXPECT_EQ(errno, 0);
    EXPECT_FALSE(VME_MasterSlaveDeadLock_Warning());
}

// Roots are compared as directories: another path to the same V drive is
// another chassis, with a service program of its own.
TEST_F(ChassisRig, FiftySlotsAndNoMore) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    std::filesystem::create_directories(dir_ / "roots");
    for (int i = 1; i < 50; ++i) {
        const auto root = dir_ / "roots" / std::to_string(i);
        std::filesystem::create_directory_symlink(dir_ / "V", root);
        ASSERT_TRUE(set_vme_chassis(root.c_str())) << i << ": " << std::strerror(errno);
    }
    wait_for_open_files(50);
    const auto last = dir_ / "roots" / "50";
    std::filesystem::create_directory_symlink(dir_ / "V", last);
    EXPECT_FALSE(set_vme_chassis(last.c_str()));
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(current_root(), (dir_ / "roots" / "49").string()) << "the current chassis is unchanged";
    const std::string too_long(TARNWICK_CHASSIS_ROOT_MAX + 1, 'x');
    EXPECT_FALSE(set_vme_chassis(too_long.c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
    // Freeing goes in slot order: the local chassis (slot 0) goes first.
    EXPECT_TRUE(free_vme_chassis());
    EXPECT_EQ(current_root(), (dir_ / "roots" / "49").string());
    EXPECT_TRUE(set_vme_chassis(last.c_str())) << "its slot is free again";
    wait_for_open_files(50);
}

TEST_F(ChassisRig, AChassisThatIsNoChassisIsNotSelected) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    std::filesystem::create_directories(dir_ / "plain" / "I");
    EXPECT_FALSE(set_vme_chassis((dir_ / "plain").c_str()));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(set_vme_chassis("\\\\Unknown\\V\\"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(current_root(), (dir_ / "V").string() + "/");
}

TEST_F(ChassisRig, AFreedChassisAnswersNothingMore) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    const auto held = current_chassis();
    EXPECT_TRUE(free_vme_chassis());
    EXPECT_EQ(current_root(), "");
    std::int32_t answer = 0;
    EXPECT_EQ(held->command_int('E', {}, answer), ENOTCONN);
    EXPECT_EQ(Query_VME_Bus_Errors(), 0);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(Generate_VME_Interrupt(2, 1), -2);
    EXPECT_FALSE(free_vme_chassis()) << "none left";
    wait_for_open_files(0);
}

// A program that stops answering (here paused by the debugger's break) is
// stopped after the time-out, and its chassis answers no more commands: a
// late answer must never be taken for the next command's.
TEST_F(ChassisRig, AServiceProgramThatDoesNotAnswerIsStoppedAfterItsTimeOut) {
    set_service_timeout_for_tests(std::chrono::milliseconds(300));
    ASSERT_TRUE(set_vme_chassis(nullptr));
    const auto chassis = current_chassis();
    ASSERT_EQ(chassis->with_file([](int fd) {
        std::array<std::byte, kDebugRecordSize> record{};
        platform::put_le(record, 0, 5, 4);  // break: pause at the next statement
        return write_all_at(fd, record, kDebugOffset);
    }),
              0);
    EXPECT_EQ(Query_VME_Bus_Errors(), 0);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(Pulse_VME_SysFail(), 0);
    EXPECT_EQ(errno, ETIMEDOUT) << "the chassis stays silent";
    EXPECT_TRUE(free_vme_chassis());
    wait_for_open_files(0);
}

// A chassis whose Kernel C lacks the VME built-ins ends the service
// program at its first one; the library then runs the program without
// them.  The chassis is selected and still runs Kernel C programs, each
// function gives its failure value with ENOSYS, and the lock-then-call
// forms never call.
TEST_F(ChassisRig, WithoutTheVmeBuiltInsEachFunctionGivesItsFailureValue) {
    hide_vme_builtins_for_tests(true);
    ASSERT_TRUE(set_vme_chassis(nullptr)) << std::strerror(errno);
    hide_vme_builtins_for_tests(false);
    s_vme_system_information information{};
    uint32_t words[2] = {};
    struct Case {
        const char* what;
        std::function<int64_t()> call;
        int64_t failure;
    };
    const Case cases[] = {
        {"Query_VME_Bus_Errors", Query_VME_Bus_Errors, 0},
        {"Pulse_VME_SysFail", Pulse_VME_SysFail, 0},
        {"vme_bus_locking", [] { return vme_bus_locking(1); }, -1},
        {"front_panel_lamps", [] { return front_panel_lamps(FailLampSetOn); }, -1},
        {"vme_localsysreset", [] { return vme_localsysreset(0); }, 0},
        {"vme_panelsysreset", [] { return vme_panelsysreset(0); }, 0},
        {"vme_system_controller", [] { return vme_system_controller(0); }, 0},
        {"get_vme_system_information", [&] { return get_vme_system_information(&information); }, -1},
        {"vme_system_status", [&] { return vme_system_status(words); }, 1},
        {"D32_Lock_VME_Bus_Then_Call",
         [] { return D32_Lock_VME_Bus_Then_Call([](uintptr_t, uintptr_t) -> uint32_t { return 0; }, 0, 0); },
         0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(c.call(), c.failure) << c.what;
        EXPECT_EQ(errno, ENOSYS) << c.what;
    }
    EXPECT_FALSE(VME_MasterSlaveDeadLock_Watch()) << "the program without the built-ins cannot tell";
    const int fd = Run_Std_Kernel_C_Program_By_String("main() { puts(\"still runs\"); }");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(output_of(fd), "still runs");
    ::close(fd);
    wait_for_open_files(1);  // the first program's file is gone: one service program
}

TEST_F(ChassisRig, BusLockArgumentsOutOfRangeAndOtherThreadsLocksAreRefused) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    EXPECT_EQ(vme_bus_locking(7), -1) << "7 is no release";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vme_bus_locking(-1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(vme_bus_locking(2), -1) << "this thread holds no lock";
    EXPECT_EQ(errno, EPERM);
}

TEST_F(ChassisRig, ProgramsRunByTextAndByFile) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    const int fd = Run_Std_Kernel_C_Program_By_String("main() { puts(\"Hello \"); }");
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(output_of(fd), "Hello ");
    ::close(fd);

    const auto file = dir_ / "echo.c";
    std::ofstream(file) << "main() { int c; while ((c = getchar()) != 'q') putchar(c + 1); }";
    const int echo = Run_Win32_Kernel_C_Program_By_File(file.c_str(), 1);
    ASSERT_GE(echo, 0) << std::strerror(errno);
    ASSERT_EQ(::write(echo, "HAL", 3), 3);
    ASSERT_EQ(::write(echo, "q", 1), 1);
    EXPECT_EQ(output_of(echo), "IBM");
    ::close(echo);

    EXPECT_EQ(Run_Win32_Kernel_C_Program_By_String("main(){}", 0), -1) << "8 bytes";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Run_Std_Kernel_C_Program_By_File((dir_ / "none.c").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Keys 1..15 and time-outs 333..100000000 are refused outside their range
// before anything reaches the file; an interrupt somebody acknowledges
// completes, one nobody takes times out.
TEST_F(ChassisRig, GeneratorKeysAndTimeOuts) {
    ASSERT_TRUE(set_vme_chassis(nullptr));
    struct Case {
        int32_t key, timeout, result;
    };
    for (const Case& c : {Case{0, 30000000, -2}, Case{16, 30000000, -2}, Case{1, 332, -2}, Case{1, 100000001, -2},
                          Case{1, 333, 0}, Case{15, 100000000, 0}}) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << ", time-out " << c.timeout);
        EXPECT_EQ(Generate_VME_Interrupt_KeySetup(c.key, 3, 0x31, c.timeout), c.result);
        if (c.result != 0) {
            EXPECT_EQ(errno, EINVAL);
        }
    }
    EXPECT_EQ(Generate_VME_Interrupt_ByKey(16), -2);
    EXPECT_EQ(Generate_VME_Interrupt_KeyStatus(0), -2);

    // Level 3 has no handler: nobody acknowledges, the 33 us run out.
    int32_t state = Generate_VME_Interrupt_ByKey(1);
    while (state == 1 || state == 2) state = Generate_VME_Interrupt_KeyStatus(1);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(control(backends::VC_SENT_ERROR_COUNT, 3), 1u) << "the driver counts it failed";

    // An event file on level 2 takes the interrupt: acknowledged.
    const int events = ::open(vpath("H", "I(2)T(100000000)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(events, 0);
    auto record = std::async(std::launch::async, [&] {
        std::array<unsigned char, 20> r{};
        return ::read(events, r.data(), r.size()) == 20 ? r : std::array<unsigned char, 20>{};
    });
    wait_for_pending_reads(1);
    EXPECT_EQ(Generate_VME_Interrupt(2, 0x5A), 0);
    const auto got = record.get();
    EXPECT_EQ(got[0], 'O');
    EXPECT_EQ(got[8], 0x5A);
    EXPECT_EQ(Generate_VME_Interrupt_KeySetup(15, 2, 0x5B, 30000000), 0);
    state = Generate_VME_Interrupt_ByKey(15);
    while (state == 1 || state == 2) state = Generate_VME_Interrupt_KeyStatus(15);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(control(backends::VC_SENT_ACK_COUNT, 2), 2u);
    EXPECT_EQ(control(backends::VC_SENT_ERROR_COUNT, 2), 0u);
    ::close(events);
}

}  // namespace
}  // namespace tarnwick::library::testing
