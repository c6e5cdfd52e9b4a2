// The VME built-ins' bindings on a bridge board's chassis: each built-in
// against what its control code answers the driver, the register fields
// and blocks against the chip model, the lamps against the board's port,
// ports and VirtualMap inside and outside the driver's hardware, the
// registry's allow-list, the priority levels and delays on the virtual
// clock; and the failure values on a machine without a bridge.
#include <gtest/gtest.h>

#include <thread>

#include "driver/programs/tests/vme_rig.h"
#include "platform/dispatcher.h"
#include "platform/registry.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;
using namespace backends;
using transfer::testing::TestSystem;
using transfer::testing::User;

class Builtins : public BridgeFixture {};

// Where the check programs the installation ships lie.
constexpr const char* kCheckProgramsDir = TARNWICK_KERNELC_INCLUDE_DIR;

std::string program(std::string_view body) {
    return std::string(
               "#include <vmeints.h>\n#include <ports.h>\n#include <realtime.h>\n#include <universe.h>\n"
               "#include <tsi148.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\nint main() {\n") +
           std::string(body) + "\nreturn 0; }\n";
}

TEST_F(Builtins, BoardQueriesAnswerWhatTheirCodeAnswers) {
    struct Case {
        const char* call;
        std::uint32_t code, arg, word;
    };
    const Case cases[] = {
        {"vme_master_slave_bugcheck()", VC_MASTER_SLAVE_DEADLOCK, 0, 0},
        {"vme_slave_active()", VC_SLAVE_ACTIVE, 0, 0},
        {"QueryVMEBusErrors()", VC_BUS_ERROR_COUNT, 0, 0},
        {"vme_sent_interrupts_ack_count(3)", VC_SENT_ACK_COUNT, 3, 0},
        {"vme_sent_interrupts_error_count(3)", VC_SENT_ERROR_COUNT, 3, 0},
        {"vme_system_controller(SYSCON_QUERY)", VC_SYSTEM_CONTROLLER, 0, 0},
        {"SysArbMode(SYSARB_QUERY)", VC_ARBITRATION_MODE, 0, 0},
        {"BERR_Setting(0, TIMEOUT_QUERY)", VC_BUS_ERROR_TIMEOUT, 0, 0},
        {"BERR_Setting(64, TIMEOUT_STEP_UP)", VC_BUS_ERROR_TIMEOUT, 64, 2},
        {"BARB_Setting(0, TIMEOUT_QUERY)", VC_ARBITRATION_TIMEOUT, 0, 0},
        {"PCI64_Setting(PCI64_QUERY)", VC_PCI64, 0, 0},
        {"vme_localsysreset(SYSRESET_QUERY)", VC_LOCAL_RESET, 0, 0},
        {"vme_panelsysreset(PANELSYSRESET_QUERY)", VC_PANEL_RESET, 0, 0},
        {"io_univ_read(UNIV_PCI_ID_VID)", VC_FIELD_READ, 2, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const Ran r = run(program(std::string("printf(\"%d\", ") + c.call + ");"));
        ASSERT_EQ(r.status.error, 0);
        EXPECT_EQ(r.output, std::to_string(std::int32_t(control(c.code, c.arg, c.word))));
    }
    EXPECT_EQ(control(VC_FIELD_READ, 2, 0xFFFFFFFFu), 0x10E3u) << "the field is the chip's vendor";
}

TEST_F(Builtins, FailureValuesWithoutTheBridge) {
    // The generic test row of a plain test system answers no bridge code.
    ProgramRig plain;
    struct Case {
        const char* statement;
        const char* output;
        int error;
    };
    const Case cases[] = {
        {"printf(\"%d\", vme_system_controller(SYSCON_QUERY));", "2", 0},
        {"printf(\"%d\", SysArbMode(SYSARB_QUERY));", "2", 0},
        {"printf(\"%d\", BERR_Setting(64, TIMEOUT_SET));", "0", 0},
        {"printf(\"%d\", PCI64_Setting(PCI64_ON));", "0", 0},
        {"printf(\"%d\", vme_localsysreset(SYSRESET_QUERY));", "-1", 0},
        {"printf(\"%d\", vme_panelsysreset(PANELSYSRESET_QUERY));", "-1", 0},
        {"printf(\"%x\", fail_lamp_set(1));", "c00000bb", 0},
        {"int on = 5; printf(\"%x %d\", pass_lamp_on(&on), on);", "c00000bb 5", 0},
        {"char b[8]; printf(\"%d\", io_univ_reg_read(b, 0, 8));", "-1", 0},
        {"char b[8]; printf(\"%d\", io_tsi148_reg_read(b, 0, 8));", "-1", 0},
        {"printf(\"%x\", Bit3_Read(1));", "c00000bb", 0},
        {"struct interrupt_generator g; g.interrupt_event = 1; printf(\"%x\", Async_Event_Initialize(&g));", "c00000bb",
         0},
        {"io_univ_read(1);", "", 95},
        {"io_tsi148_write(1, 0);", "", 95},
        {"QueryVMEBusErrors(); vme_system_status(0);", "", 88},
        {"char *p = malloc(8); vme_system_information((void *)p);", "", 88},
        {"io_read8(0x80);", "", 93},
        {"VirtualMap(0, 4096, 0);", "", 93},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        const Ran r = run_program(plain, program(c.statement));
        EXPECT_EQ(r.status.error, c.error);
        EXPECT_EQ(r.output, c.output);
    }
}

TEST_F(Builtins, LampsReachTheBoardPort) {
    hal::Hal& hal = bridge.system().driver.hal();
    const Ran r =
        run(program("int f, p; fail_lamp_set(1); pass_lamp_set(1); fail_lamp_on(&f); pass_lamp_on(&p);"
                    "printf(\"%d %d \", f, p); pass_lamp_set(0); pass_lamp_on(&p); printf(\"%d\", p);"));
    ASSERT_EQ(r.status.error, 0);
    EXPECT_EQ(r.output, "1 1 0");
    // Port 219h: bit 0 is 0 while the FAIL lamp is lit, bit 1 is the PASS lamp.
    EXPECT_EQ(hal.read_port_uchar(0x219) & 3, 0);
}

TEST_F(Builtins, FieldsAndTheRegisterBlockAreTheChips) {
    sim::universe::UniverseChip& chip = chassis.chip();
    const Ran w = run(program("printf(\"%x\", io_univ_write(UNIV_MBOX0_MBOX, 0x5a5a1234));"));
    ASSERT_EQ(w.status.error, 0);
    EXPECT_EQ(w.output, "5a5a1234");
    EXPECT_EQ(chip.read_register(0x348), 0x5A5A1234u) << "MBOX0 in the chip model";
    chip.write_register(0x348, 0x00C0FFEEu);
    const Ran rd = run(program("printf(\"%x\", io_univ_read(UNIV_MBOX0_MBOX));"));
    EXPECT_EQ(rd.output, "c0ffee");

    struct Case {
        int offset, count, copied;
    };
    for (const Case c : {Case{0, 8, 8}, Case{0x346, 6, 6}, Case{4000, 200, 96}, Case{4095, 9, 1}, Case{4096, 4, 0},
                         Case{-1, 4, 0}, Case{16, 0, 0}}) {
        SCOPED_TRACE(c.offset);
        const Ran r = run(program("char b[200]; int i, n; n = io_univ_reg_read(b, " + std::to_string(c.offset) + ", " +
                                  std::to_string(c.count) +
                                  "); printf(\"%d\", n);"
                                  "for (i = 0; i < n; i++) printf(\" %02x\", b[i] & 255);"));
        ASSERT_EQ(r.status.error, 0);
        std::string expected = std::to_string(c.copied);
        for (int i = 0; i < c.copied; ++i) {
            const std::uint32_t at = std::uint32_t(c.offset + i);
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02x", unsigned(chip.read_register(at & ~3u) >> (8 * (at & 3))) & 255);
            expected += hex;
        }
        EXPECT_EQ(r.output, expected);
    }
    const Ran tiny = run(program("char *b = malloc(4); io_univ_reg_read(b, 0, 8);"));
    EXPECT_EQ(tiny.status.error, 88) << "the buffer is tested for the bytes copied";
    // The TSI148 fields answer as a board without that chip.
    EXPECT_EQ(run(program("io_tsi148_read(1);")).status.error, 95);
    EXPECT_EQ(run(program("char b[4]; printf(\"%d\", io_tsi148_reg_read(b, 0, 4));")).output, "-1");
}

TEST_F(Builtins, FieldsThatPointTheBridgeAtMemoryAreRefused) {
    sim::universe::UniverseChip& chip = chassis.chip();
    struct Case {
        const char* field;
        std::uint32_t reg;
    };
    const Case cases[] = {
        {"UNIV_DLA_DLA", 0x208},     {"UNIV_DCPP_DCPP", 0x218},  {"UNIV_VSI1_TO_TO", 0xF20},
        {"UNIV_VSI1_CTL_EN", 0xF14}, {"UNIV_VSI6_BD_BD", 0xFC0}, {"UNIV_VRAI_CTL_EN", 0xF70},
        {"UNIV_VCSR_TO_TO", 0xF84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        const std::uint64_t before = chip.read_register(c.reg);
        const Ran r = run(program(std::string("io_univ_write(") + c.field + ", -1); printf(\"written\");"));
        EXPECT_EQ(r.status.error, 95);
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(chip.read_register(c.reg), before) << "never performed";
        EXPECT_EQ(run(program(std::string("printf(\"%d\", io_univ_read(") + c.field + ") >= 0);")).status.error, 0)
            << "reading stays allowed";
    }
}

TEST(Tsi148Builtins, FieldsAndTheRegisterGroupAreTheChips) {
    Tsi148Board board;
    ProgramRig rig(board.system());
    const Ran check = run_program(rig, std::string(kCheckProgramsDir) + "/Tsi148Check.c");
    ASSERT_EQ(check.status.error, 0);
    EXPECT_TRUE(check.output.ends_with("Tsi148Check: 8 passed, 0 failed\n")) << check.output;
    // Fields that point the bridge at host memory are refused, never written.
    struct Case {
        const char* field;
        std::uint32_t reg;
    };
    for (const Case& c :
         {Case{"TSI148_DSAU0_DSAU", 0x520}, Case{"TSI148_DDAT1_TYP", 0x5B4}, Case{"TSI148_ITSAU0_STAU", 0x300},
          Case{"TSI148_ITAT7_EN", 0x3F8}, Case{"TSI148_CROU_CROU", 0x418}, Case{"TSI148_CBAR_CBAR", 0xFFC}}) {
        SCOPED_TRACE(c.field);
        const std::uint32_t before = board.reg_value(c.reg);
        const Ran r = run_program(rig, program(std::string("io_tsi148_write(") + c.field + ", -1);"));
        EXPECT_EQ(r.status.error, 95);
        EXPECT_EQ(board.reg_value(c.reg), before);
    }
    // The Universe built-ins answer as a board without that chip.
    EXPECT_EQ(run_program(rig, program("io_univ_read(1);")).status.error, 95);
}

TEST_F(Builtins, PortsOfTheBoardOnly) {
    hal::Hal& hal = bridge.system().driver.hal();
    // Port 219h keeps its two lamp bits.
    hal.write_port_uchar(0x219, 1);
    const Ran r = run(program("printf(\"%x \", io_read8(0x219) & 3); printf(\"%x\", io_write8(0x219, 0x102));"));
    ASSERT_EQ(r.status.error, 0);
    EXPECT_EQ(r.output, "1 102");
    EXPECT_EQ(hal.read_port_uchar(0x219) & 3, 2) << "a byte port takes the low byte";
    for (const char* s : {"io_read8(0x80);", "io_read32(0x218);", "io_write8(0xcf8, 0);",
                          "io_write32(0xcf8, 0x80000000);", "io_read16(0x21a);"}) {
        SCOPED_TRACE(s);
        const Ran refused = run(program(s));
        EXPECT_EQ(refused.status.error, 93);
    }
}

TEST_F(Builtins, VirtualMapReachesTheRegisterBlockAndTheWindows) {
    sim::universe::UniverseChip& chip = chassis.chip();
    const std::uint32_t base = control(VC_REGISTER_BASE, 0);
    // The register block, one access per load and store.
    const Ran regs = run(program("int *p = VirtualMap(" + std::to_string(base) +
                                 ", 4096, VM_NOT_CACHED); printf(\"%x %d \", p[0], address_is_valid(p + 1023));"
                                 "p[0x348 / 4] = 0x77; printf(\"%d %d\", VirtualMapFree(p), VirtualMapFree(p));"));
    ASSERT_EQ(regs.status.error, 0);
    EXPECT_EQ(regs.output, "10e3 1 1 0");
    EXPECT_EQ(chip.read_register(0x348), 0x77u);

    // A window onto a memory board: the board's bytes, at memory speed.
    std::shared_ptr<FileObject> window;
    ASSERT_EQ(bridge.system().open_main("\\V\\sEa(9000#100)t(2)rNwNp(rAwA)c(DC3MS)i(MS800)e(N)", window, {}, true),
              STATUS_SUCCESS);
    const auto* part = bridge.system().driver.requests().find(window.get())->master();
    ASSERT_NE(part->window.system_view, nullptr);
    const std::uint64_t physical = part->window.system_view->physical();
    const Ran board = run(program("char *w = VirtualMap(" + std::to_string(physical) +
                                  ", 256, VM_CACHED); strcpy(w + 16, \"through the window\");"));
    ASSERT_EQ(board.status.error, 0);
    const auto bytes = chassis.memory("a32-memory")->bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 0x1010), "through the window");
    bridge.system().close(window);

    // Memory that is no window, register block or slave RAM of the driver.
    for (const std::string& call : std::vector<std::string>{"VirtualMap(0, 4096, 0)", "VirtualMap(0x100000, 16, 0)",
                                                            "VirtualMap(" + std::to_string(base) + ", 4097, 0)"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(run(program(call + ";")).status.error, 93);
    }
    EXPECT_EQ(run(program("printf(\"%d\", VirtualMap(" + std::to_string(base) + ", 0, 0) == 0);")).output, "1");
}

TEST_F(Builtins, SystemInformationAndStatus) {
    const Ran r =
        run(program("struct s_vme_system_information i; int s[2];"
                    "printf(\"%d %s %s %d \", vme_system_information(&i), i.vendor, i.model, i.revision);"
                    "printf(\"%d %x %x\", vme_system_status(s), s[0], s[1]);"));
    ASSERT_EQ(r.status.error, 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "0 %x %x", unsigned(chassis.chip().read_register(0x300)),
                  unsigned(chassis.chip().read_register(0x304)));
    EXPECT_EQ(r.output, std::string("0 XYCOM XVME655 655 ") + expected);
}

TEST_F(Builtins, ProgramsChangeOnlyTheBusSettingsOfTheRegistry) {
    Registry& registry = bridge.system().kernel.registry();
    const std::string key = std::string(driver::kServiceKey) + "\\Parameters";
    registry.set_value(key, "SlaveRamBase", RegValue::dword(0x1000000));
    auto f = rig.open("\\I\\C", User{0, 0, 10, 11});  // root may change the driver's settings
    rig.submit(f, program("printf(\"%d %d %d %d %d\", RegEditDWord(\"SYSFAILLAMP\", 0, 1),"
                          "RegEditDWord(\"sysfaillamp\", 0, 0), RegEditDWord(\"SlaveRamBase\", 0x100, 1),"
                          "RegEditDWord(\"SlaveRamBase\", 0, 0), RegEditDWord(\"NoSuchValue\", 0, 0));"));
    EXPECT_EQ(rig.output(f), "0 0 -1 16777216 -1");
    rig.close(f);
    EXPECT_EQ(registry.get_dword(key, "SYSFAILLAMP"), 0u);
    EXPECT_EQ(registry.get_dword(key, "SlaveRamBase"), 0x1000000u) << "where slave RAM lies stays the administrator's";
    const Ran user = run(program("printf(\"%d\", RegEditDWord(\"SYSARB\", 1, 1));"));
    EXPECT_EQ(user.output, "-1") << "other users' programs read only";
}

TEST_F(Builtins, PriorityLevelsAndTheirAnswers) {
    const Ran r =
        run(program("printf(\"%d \", priority_get());"
                    "printf(\"%d %d \", priority_set(ABOVETASKS), priority_get());"
                    "printf(\"%d %d \", priority_set(8), priority_get());"
                    "printf(\"%d %d \", priority_set(20), priority_get());"
                    "printf(\"%d %d \", priority_set(35), priority_get());"
                    "printf(\"%d %d \", priority_set(ABOVEVMEBUS), priority_get());"
                    "printf(\"%d %d \", priority_set(34), priority_get());"
                    "printf(\"%d %d \", priority_set(34), priority_get());"
                    "printf(\"%d %d \", priority_set(10), priority_get());"
                    "printf(\"%d %d \", priority_set(0), priority_get());"
                    "printf(\"%d %d\", priority_set(99), priority_get());"));
    ASSERT_EQ(r.status.error, 0) << r.output;
    EXPECT_EQ(r.output, "8 8 32 8 8 8 20 20 35 20 33 33 34 34 34 20 10 10 1 1 35");
}

TEST_F(Builtins, ABusLockHoldsTheProgramAboveTasks) {
    const Ran r =
        run(program("printf(\"%d \", vme_bus_locking(VME_BUS_LOCK)); printf(\"%d \", priority_get());"
                    "printf(\"%d \", vme_bus_locking(VME_BUS_LOCK)); vme_bus_locking(VME_BUS_UNLOCK);"
                    "printf(\"%d %d \", priority_get(), vme_bus_locking(VME_BUS_QUERY));"
                    "printf(\"%d %d\", vme_bus_locking(VME_BUS_UNLOCK), priority_get());"));
    ASSERT_EQ(r.status.error, 0);
    EXPECT_EQ(r.output, "1 32 1 32 1 0 8");
    EXPECT_EQ(control(VC_BUS_LOCK, 0), 0u);
    // A lock the program does not give back is given back when it ends.
    const Ran held = run(program("vme_bus_locking(VME_BUS_LOCK);"));
    ASSERT_EQ(held.status.error, 0);
    EXPECT_EQ(control(VC_BUS_LOCK, 0), 0u);
}

// Waits until a thread has blocked on the dispatcher since `before` (a
// program sleeping with its deadline fixed, or looking at the time again).
void wait_blocked(Dispatcher& d, std::uint64_t before) {
    while (d.blocks() == before) std::this_thread::yield();
}

// Moves the virtual clock; returns once a sleeper has looked at the time
// again (and sleeps on, or sleeps its next piece), unless `done` is.
void advance_seen(ProgramRig& rig, std::int64_t units, const Io& done) {
    Dispatcher& d = rig.sys->kernel.dispatcher();
    const std::uint64_t seen = d.blocks();
    rig.advance(units);
    while (!done.done() && d.blocks() == seen) std::this_thread::yield();
}

TEST_F(Builtins, DelaysInPiecesOfASecond) {
    TestSystem& sys = bridge.system();
    Dispatcher& d = sys.kernel.dispatcher();
    // Above the thread priorities the first piece is a busy wait: the
    // virtual clock moves by itself; the others sleep at priority 15.
    auto f = rig.open("\\I\\C");
    const std::int64_t start = sys.kernel.clock().interrupt_time();
    const std::uint64_t before = d.blocks();
    rig.submit(
        f, program("__int64 t0; priority_set(ABOVETASKS); t0 = QueryTickCount();"
                   "printf(\"%d %d %d\", (int)(delay(25000000) - t0), priority_get(), (int)QueryTicksPerSecond());"));
    Io out = rig.read(f, 100);
    wait_blocked(d, before);
    EXPECT_EQ(sys.kernel.clock().interrupt_time() - start, 10000000) << "one second stalled, then asleep";
    for (std::int64_t piece : {10000000, 5000000}) {
        advance_seen(rig, piece - 1, out);
        EXPECT_FALSE(out.done());
        advance_seen(rig, 1, out);
    }
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.text(), "25000000 32 10000000");
    rig.close(f);
}

TEST_F(Builtins, ADelayAtThreadLevelSleepsAndAStopEndsIt) {
    TestSystem& sys = bridge.system();
    Dispatcher& d = sys.kernel.dispatcher();
    auto f = rig.open("\\I\\C");
    const std::uint64_t before = d.blocks();
    rig.submit(f, program("delay(0); printf(\"slept \"); fflush(stdout); delay(100000000); printf(\"woke\");"));
    Io first = rig.read(f, 100);
    wait_blocked(d, before);  // delay(0) waits one unit
    advance_seen(rig, 1, first);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.text(), "slept ");
    rig.close(f);  // the stop ends the ten-second delay
    EXPECT_EQ(rig.programs->running(), 0u);
}

}  // namespace
}  // namespace tarnwick::programs::testing
