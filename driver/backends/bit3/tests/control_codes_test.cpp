// The control codes the adapter answers, as a table, and the ones it
// answers with more than a constant.

#include "driver/backends/bit3/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::bit3::testing {
namespace {

using platform::NTSTATUS;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
namespace reg = sim::bit3::reg;

class Codes : public ::testing::Test {
protected:
    void SetUp() override {
        a.parameters.SYSCON = 0;
        a.parameters.SYSARB = 1;
        a.bring_up();
    }
    Adapter a;
};

TEST_F(Codes, Table) {
    struct Case {
        std::uint32_t code, arg, input;
        NTSTATUS status;
        std::uint32_t out;  // the value word afterwards
    } cases[] = {
        {VC_GEN_RAISE, 3, 0x42, STATUS_NOT_SUPPORTED, 0x42},
        {VC_MASTER_SLAVE_DEADLOCK, 0, 0, STATUS_SUCCESS, 1},
        {VC_SLAVE_ACTIVE, 0, 7, STATUS_SUCCESS, 0},
        {VC_BUS_LOCK, 0, 7, STATUS_SUCCESS, 0},
        {VC_BUS_LOCK, 3, 7, STATUS_INVALID_PARAMETER, 7},
        {VC_SENT_ACK_COUNT, 3, 7, STATUS_SUCCESS, 0},
        {VC_SENT_ERROR_COUNT, 3, 7, STATUS_SUCCESS, 0},
        {VC_SENT_ACK_COUNT, 8, 7, STATUS_INVALID_PARAMETER, 7},
        {VC_BUS_ERROR_COUNT, 0, 7, STATUS_SUCCESS, 0},
        {VC_SYSTEM_CONTROLLER, 0, 7, STATUS_SUCCESS, 1},
        {VC_MAX_DATA_WIDTH, 0, 0, STATUS_SUCCESS, 4},
        {VC_BIT3_FIELD_READ, PCI_ID_VENDOR, 0, STATUS_SUCCESS, 0x108A},
        {VC_BIT3_FIELD_READ, 0, 7, STATUS_SUCCESS, 0},
        {VC_BIT3_FIELD_READ, 104, 7, STATUS_SUCCESS, 0},
        {VC_BIT3_FIELD_WRITE, 0, 1, STATUS_INVALID_PARAMETER, 1},
        {VC_ARBITRATION_MODE, 0, 7, STATUS_SUCCESS, 1},
        {VC_BUS_ERROR_TIMEOUT, 48, 1, STATUS_SUCCESS, 48},
        {VC_BUS_ERROR_TIMEOUT, 0, 0, STATUS_SUCCESS, 48},
        {VC_BUS_ERROR_TIMEOUT, 64, 1, STATUS_SUCCESS, 0},
        {VC_BUS_ERROR_TIMEOUT, 0, 2, STATUS_SUCCESS, 48},
        {VC_BUS_ERROR_TIMEOUT, 0, 3, STATUS_SUCCESS, 0},
        {VC_BUS_ERROR_TIMEOUT, 0, 4, STATUS_INVALID_PARAMETER, 4},
        {VC_ARBITRATION_TIMEOUT, 16, 1, STATUS_SUCCESS, 0},
        {VC_REGISTER_BASE, 0, 7, STATUS_NOT_SUPPORTED, 7},
        {VC_FIELD_READ, 1, 7, STATUS_NOT_SUPPORTED, 7},
        {VC_PULSE_SYSFAIL, 0, 7, STATUS_NOT_SUPPORTED, 7},
        {VC_SYSTEM_STATUS, 0, 7, STATUS_NOT_SUPPORTED, 7},
        {VC_DEFAULT_VECTOR, 0, 7, STATUS_NOT_SUPPORTED, 7},
        {VC_TSI148_FIELD_READ, 1, 7, STATUS_NOT_SUPPORTED, 7},
        {40, 0, 7, STATUS_NOT_SUPPORTED, 7},
    };
    for (const Case& c : cases) {
        NTSTATUS s = 0;
        const std::uint32_t v = a.control(c.code, c.arg, c.input, &s);
        EXPECT_EQ(s, c.status) << "code " << c.code << " arg " << c.arg;
        EXPECT_EQ(v, c.out) << "code " << c.code << " arg " << c.arg;
    }
    // A null value pointer is never written.
    for (std::uint32_t code = 0; code <= 40; ++code) a.ctx.ops().Vendor_Control(a.ctx, code, 0, nullptr);
}

// Nothing is raised, so nothing is counted: an acknowledge count for
// interrupts that never went out would be false.
TEST_F(Codes, RaisingCountsNothing) {
    for (std::uint32_t level = 1; level <= 7; ++level) {
        std::uint32_t id = 0x40;
        EXPECT_EQ(a.ctx.ops().Vendor_Control(a.ctx, VC_GEN_RAISE, level, &id), STATUS_NOT_SUPPORTED);
        EXPECT_EQ(a.control(VC_SENT_ACK_COUNT, level), 0u);
    }
    EXPECT_EQ(a.bus().irq_lines(), 0);
}

// Field values come back through the value word, whatever their bit 31:
// the status says the read worked.
TEST_F(Codes, FieldValuesComeBackThroughTheValue) {
    NTSTATUS s = 0;
    const std::uint32_t window = a.control(VC_BIT3_FIELD_READ, PCI_BAR3_WINDOW, 0, &s);
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(window, static_cast<std::uint32_t>(a.adapter().bar_address(3)));
    EXPECT_NE(window & 0x80000000u, 0u);
    EXPECT_EQ(a.control(VC_BIT3_FIELD_WRITE, LOC_CMD2_INT_TEST, 1, &s), 1u);
    EXPECT_EQ(s, STATUS_SUCCESS);
    EXPECT_EQ(a.adapter().read_io(reg::LOC_CMD2, 1), reg::kCmd2IntTest);
    EXPECT_EQ(a.control(VC_BIT3_FIELD_READ, LOC_CMD2_INT_TEST), 1u);
    a.control(VC_BIT3_FIELD_WRITE, LOC_CMD2_INT_TEST, 0);
}

TEST_F(Codes, BusLockHoldsTheBusThroughTheRemoteCard) {
    sim::vme::RemoteMaster other(a.bus(), "other");
    EXPECT_EQ(a.control(VC_BUS_LOCK, 1), 1u);
    EXPECT_EQ(a.control(VC_BUS_LOCK, 1), 2u);
    EXPECT_FALSE(other.request_lock());
    EXPECT_TRUE(a.round_trip(9)) << "our own cycles go on, the lock stays";
    EXPECT_FALSE(other.owns());
    EXPECT_EQ(a.control(VC_BUS_LOCK, 2), 1u);
    EXPECT_FALSE(other.owns());
    EXPECT_EQ(a.control(VC_BUS_LOCK, 2), 0u);
    EXPECT_TRUE(other.owns());
    other.unlock();
    EXPECT_EQ(a.control(VC_BUS_LOCK, 2), 0u);
    // A bus another master keeps: the lock times out with its message.
    ASSERT_TRUE(other.request_lock());
    a.state().lock_limit = std::chrono::milliseconds(20);
    NTSTATUS s = 0;
    a.control(VC_BUS_LOCK, 1, 0, &s);
    EXPECT_EQ(s, platform::STATUS_IO_TIMEOUT);
    EXPECT_TRUE(a.said_text("Timeout: Couldn't lock the VME bus to this processor."));
    EXPECT_EQ(a.control(VC_BUS_LOCK, 0), 0u);
    other.unlock();
}

}  // namespace
}  // namespace tarnwick::backends::bit3::testing
