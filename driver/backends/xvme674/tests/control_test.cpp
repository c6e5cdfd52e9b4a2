// Control codes of the XVME-674: one table per code group, checked on the
// board's ports and lines; SYSFAIL pulses at each IRQL; generated
// interrupts taken by another board.

#include <thread>

#include "driver/backends/xvme674/tests/fixture.h"
#include "platform/irql.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::xvme674::testing {
namespace {

using platform::NTSTATUS;
using platform::STATUS_INSUFFICIENT_RESOURCES;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

class Control : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(b.init(), STATUS_SUCCESS); }
    NTSTATUS control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value = nullptr) {
        return Vendor_Control(b.ctx, code, arg, value);
    }
    std::uint32_t query(std::uint32_t code, std::uint32_t arg = 0) {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(control(code, arg, &v), STATUS_SUCCESS) << code;
        return v;
    }
    bool sysfail() { return b.bus().line(sim::vme::Line::Sysfail); }

    Board b;
};

TEST_F(Control, Lamps) {
    struct Step {
        std::uint32_t code, arg;
        bool fail_lit, pass_lit;
    };
    const Step steps[] = {
        {VC_FAIL_LAMP_SET, 1, true, true},  {VC_PASS_LAMP_SET, 0, true, false}, {VC_FAIL_LAMP_SET, 0, false, false},
        {VC_PASS_LAMP_SET, 7, false, true}, {VC_FAIL_LAMP_SET, 2, true, true},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(control(s.code, s.arg), STATUS_SUCCESS);
        EXPECT_EQ(b.chassis.board->fail_lamp_lit(), s.fail_lit);
        EXPECT_EQ(b.chassis.board->pass_lamp_lit(), s.pass_lit);
        EXPECT_EQ(sysfail(), s.fail_lit) << "SYSFAIL goes with the FAIL lamp";
        EXPECT_EQ(query(VC_FAIL_LAMP_QUERY), s.fail_lit ? 1u : 0u);
        EXPECT_EQ(query(VC_PASS_LAMP_QUERY), s.pass_lit ? 1u : 0u);
    }
    EXPECT_EQ(control(VC_FAIL_LAMP_QUERY, 0), STATUS_INSUFFICIENT_RESOURCES) << "no value pointer";
    EXPECT_EQ(control(VC_PASS_LAMP_QUERY, 0), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(Control, FixedAnswersAndUnsupportedCodes) {
    struct Case {
        std::uint32_t code;
        std::uint32_t value;
    };
    const Case cases[] = {{VC_MASTER_SLAVE_DEADLOCK, 0}, {VC_ARBITRATION_MODE, 0}, {VC_ARBITRATION_TIMEOUT, 0},
                          {VC_MAX_DATA_WIDTH, 4},        {VC_SLAVE_ACTIVE, 0},     {VC_SYSTEM_CONTROLLER, 1},
                          {VC_BUS_ERROR_COUNT, 0},       {VC_BUS_LOCK, 0}};
    for (const Case& c : cases) EXPECT_EQ(query(c.code), c.value) << c.code;
    for (std::uint32_t code : {8u, 9u, 17u, 22u, 23u, 24u, 28u, 29u, 30u, 31u, 32u, 33u, 34u, 35u, 36u, 100u}) {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(control(code, 0, &v), STATUS_NOT_SUPPORTED) << code;
        EXPECT_EQ(v, 0xDEADBEEFu) << "nothing written for " << code;
    }
}

TEST_F(Control, BusErrorTimeoutModes) {
    struct Case {
        std::uint32_t mode, arg, out;
    };
    // From the 32 us reset value.
    const Case cases[] = {
        {0, 99, 32}, {1, 8, 8},  {1, 20, 8}, {1, 64, 64}, {2, 16, 32}, {2, 40, 64},
        {2, 3, 8},   {3, 16, 8}, {3, 8, 8},  {3, 30, 16}, {3, 99, 32}, {2, 8, 16},
    };
    for (const Case& c : cases) {
        std::uint32_t v = c.mode;
        EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, c.arg, &v), STATUS_SUCCESS);
        EXPECT_EQ(v, c.out) << "mode " << c.mode << " arg " << c.arg;
        EXPECT_EQ(b.bus().bus_timeout(), std::chrono::microseconds(c.out));
    }
    std::uint32_t bad = 9;
    EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, 8, &bad), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, 8), STATUS_SUCCESS) << "no value: a query";
}

TEST_F(Control, GeneratedInterruptsAndTheirCounters) {
    sim::vme::RemoteMaster handler(b.bus(), "handler");
    std::uint32_t vector = 0x1A5;  // the low byte is the status/ID
    EXPECT_EQ(control(VC_GEN_RAISE, 3, &vector), STATUS_SUCCESS);
    EXPECT_TRUE(b.bus().irq(3));
    EXPECT_EQ(query(VC_GEN_PENDING, 3), 1u);
    EXPECT_EQ(query(VC_DEFAULT_VECTOR), 0xA5u);
    const sim::vme::Result ack = handler.acknowledge(3, sim::vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0xA5u);
    EXPECT_EQ(query(VC_GEN_PENDING, 3), 0u);
    // Without a value the status/ID stays.
    EXPECT_EQ(control(VC_GEN_RAISE, 3), STATUS_SUCCESS);
    EXPECT_EQ(handler.acknowledge(3, sim::vme::Width::D8).value, 0xA5u);
    EXPECT_EQ(control(VC_GEN_CANCEL, 3), STATUS_SUCCESS);
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 3), 1u);
    EXPECT_EQ(query(VC_SENT_ERROR_COUNT, 3), 1u);
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 5), 0u);
    for (std::uint32_t level : {0u, 8u}) {
        EXPECT_EQ(control(VC_GEN_RAISE, level, &vector), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(control(VC_SENT_ACK_COUNT, level, &vector), STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(b.bus().irq_lines(), 0u);
}

TEST_F(Control, BusLockNestsAndReleases) {
    EXPECT_EQ(query(VC_BUS_LOCK, 1), 1u);
    EXPECT_EQ(b.port(model::kBusStatus) & model::kBusOwned, model::kBusOwned);
    EXPECT_EQ(query(VC_BUS_LOCK, 1), 2u);
    EXPECT_EQ(query(VC_BUS_LOCK, 2), 1u);
    EXPECT_EQ(b.port(model::kControl) & model::kBusLock, model::kBusLock);
    EXPECT_EQ(query(VC_BUS_LOCK, 2), 0u);
    EXPECT_EQ(b.port(model::kControl) & model::kBusLock, 0);
    EXPECT_EQ(query(VC_BUS_LOCK, 2), 0u) << "no lock to release";
    EXPECT_EQ(control(VC_BUS_LOCK, 3), STATUS_INVALID_PARAMETER);
}

TEST_F(Control, SystemStatusWords) {
    Vendor_Enable_Source(b.ctx, 2, {}, 0);
    Vendor_Enable_Source(b.ctx, 8, {}, 0);
    Vendor_Enable_Source(b.ctx, 9, {}, 0);
    EXPECT_EQ(query(VC_BUS_LOCK, 1), 1u);
    std::uint32_t words[2] = {};
    EXPECT_EQ(control(VC_SYSTEM_STATUS, 0, words), STATUS_SUCCESS);
    EXPECT_EQ(words[0], (1u << 2) | (1u << 15) | (1u << 13));
    EXPECT_EQ(words[1], (1u << 15) | (1u << 14)) << "the bus busy and held by this board";
}

// At DISPATCH_LEVEL the pulse is started and ended by a timer: the call
// returns at once, machine time has not moved, SYSFAIL is asserted; 250 ms
// later it is released.
TEST_F(Control, PulseAtDispatchLevelEndsByTimer) {
    const std::int64_t before = b.kernel.clock().interrupt_time();
    {
        platform::IrqlGuard dispatch(platform::DISPATCH_LEVEL);
        EXPECT_EQ(control(VC_PULSE_SYSFAIL, 0), STATUS_SUCCESS);
    }
    EXPECT_EQ(b.kernel.clock().interrupt_time(), before) << "no busy wait";
    EXPECT_TRUE(sysfail());
    EXPECT_TRUE(b.chassis.board->fail_lamp_lit());
    b.kernel.advance_and_run(platform::to_units(std::chrono::milliseconds(249)));
    EXPECT_TRUE(sysfail());
    b.kernel.advance_and_run(platform::to_units(std::chrono::milliseconds(1)));
    EXPECT_FALSE(sysfail());
    EXPECT_FALSE(b.chassis.board->fail_lamp_lit());
}

// A caller that may wait waits the 250 ms of machine time.
TEST_F(Control, PulseAtPassiveLevelWaits) {
    NTSTATUS status = -1;
    std::thread caller([&] { status = control(VC_PULSE_SYSFAIL, 0); });
    while (!sysfail()) std::this_thread::yield();  // the pulse began (its end is fixed)
    b.kernel.advance_and_run(platform::to_units(std::chrono::milliseconds(250)));
    caller.join();
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_FALSE(sysfail());
}

// A FAIL lamp lit before or during a pulse stays lit after it.
TEST_F(Control, PulseLeavesALitLampLit) {
    EXPECT_EQ(control(VC_FAIL_LAMP_SET, 1), STATUS_SUCCESS);
    {
        platform::IrqlGuard dispatch(platform::DISPATCH_LEVEL);
        EXPECT_EQ(control(VC_PULSE_SYSFAIL, 0), STATUS_SUCCESS);
    }
    b.kernel.advance_and_run(platform::to_units(std::chrono::seconds(1)));
    EXPECT_TRUE(b.chassis.board->fail_lamp_lit());
    EXPECT_TRUE(sysfail());
    EXPECT_EQ(control(VC_FAIL_LAMP_SET, 0), STATUS_SUCCESS);
    {
        platform::IrqlGuard dispatch(platform::DISPATCH_LEVEL);
        EXPECT_EQ(control(VC_PULSE_SYSFAIL, 0), STATUS_SUCCESS);
    }
    EXPECT_EQ(control(VC_FAIL_LAMP_SET, 1), STATUS_SUCCESS);  // lit during the pulse
    b.kernel.advance_and_run(platform::to_units(std::chrono::seconds(1)));
    EXPECT_TRUE(b.chassis.board->fail_lamp_lit());
}

}  // namespace
}  // namespace tarnwick::backends::xvme674::testing
