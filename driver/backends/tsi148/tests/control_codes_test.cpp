// The control codes on the TSI148: a table of every code's answer, the
// generated interrupt with its status/ID in one assertion, bus ownership
// against a hogging master, the timeout steps, the arbiter, SYSFAIL and the
// register fields.

#include <atomic>

#include "driver/backends/tsi148/tests/fixture.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::tsi148::testing {
namespace {

using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
namespace vme = sim::vme;

class Codes : public BoardTest {
protected:
    std::uint32_t query(std::uint32_t code, std::uint32_t arg = 0, std::uint32_t input = 0) {
        std::uint32_t v = input;
        EXPECT_EQ(control(code, arg, &v), STATUS_SUCCESS) << code;
        return v;
    }
};

TEST_F(Codes, EveryCodeAnswersOrIsNotSupported) {
    constexpr std::uint32_t kUnchanged = 0xDEADBEEF;
    struct Case {
        std::uint32_t code, arg;
        NTSTATUS status;
        std::uint32_t out;  // kUnchanged: nothing written
    };
    const std::uint32_t base = static_cast<std::uint32_t>(b.state().register_base);
    const Case cases[] = {
        {VC_DEFAULT_VECTOR, 0, STATUS_SUCCESS, 0x0F},
        {VC_GEN_PENDING, 1, STATUS_SUCCESS, 0},
        {VC_GEN_PENDING, 0, STATUS_INVALID_PARAMETER, kUnchanged},
        {VC_GEN_RAISE, 8, STATUS_NOT_SUPPORTED, kUnchanged},
        {VC_MASTER_SLAVE_DEADLOCK, 0, STATUS_SUCCESS, 0},
        {VC_SLAVE_ACTIVE, 0, STATUS_SUCCESS, 0},
        {VC_BUS_LOCK, 0, STATUS_SUCCESS, 0},
        {VC_BUS_LOCK, 3, STATUS_INVALID_PARAMETER, kUnchanged},
        {VC_SENT_ACK_COUNT, 1, STATUS_SUCCESS, 0},
        {VC_SENT_ERROR_COUNT, 9, STATUS_INVALID_PARAMETER, kUnchanged},
        {VC_BUS_ERROR_COUNT, 0, STATUS_SUCCESS, 0},
        {VC_SYSTEM_CONTROLLER, 0, STATUS_SUCCESS, 1},
        {VC_SYSTEM_CONTROLLER, 1, STATUS_SUCCESS, 1},
        {VC_SYSTEM_CONTROLLER, 2, STATUS_NOT_SUPPORTED, kUnchanged},
        {VC_SYSTEM_STATUS, 0, STATUS_SUCCESS, 0},
        {VC_MAX_DATA_WIDTH, 0, STATUS_SUCCESS, 8},
        {VC_ARBITRATION_MODE, 0, STATUS_SUCCESS, 0},
        {VC_BUS_ERROR_TIMEOUT, 0, STATUS_SUCCESS, 512},
        {VC_ARBITRATION_TIMEOUT, 0, STATUS_SUCCESS, 16},
        {VC_PCI64, 0, STATUS_SUCCESS, 1},
        {VC_PCI64, 1, STATUS_NOT_SUPPORTED, 1},
        {VC_PCI64, 2, STATUS_SUCCESS, 1},
        {VC_LOCAL_RESET, 0, STATUS_SUCCESS, 1},
        {VC_LOCAL_RESET, 2, STATUS_NOT_SUPPORTED, 1},
        {VC_HAS_LOCATION_MONITOR, 0, STATUS_SUCCESS, 1},
        {VC_TSI148_FIELD_READ, PCFS_ID_DEVI, STATUS_SUCCESS, 0x0148},
        {VC_TSI148_FIELD_READ, 0, STATUS_SUCCESS, 0},
        {VC_TSI148_FIELD_READ, kFieldCount + 1, STATUS_SUCCESS, 0},
        {VC_TSI148_REGISTER_BASE, 0, STATUS_SUCCESS, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " arg " << c.arg);
        std::uint32_t v = 0;  // input 0: the query of codes 26 and 27
        if (c.out == kUnchanged) v = kUnchanged;
        const NTSTATUS s = control(c.code, c.arg, &v);
        EXPECT_EQ(s, c.status);
        if (c.out == kUnchanged) {
            EXPECT_EQ(v, kUnchanged);
        } else {
            EXPECT_EQ(v, c.out);
        }
        EXPECT_EQ(control(c.code, c.arg, nullptr), c.status) << "a null value is never written";
    }
    for (std::uint32_t code : {0u, 1u, 2u, 3u, 8u, 9u, 17u, 22u, 23u, 24u, 30u, 31u, 36u, 40u, 0xFFFFFFFFu}) {
        std::uint32_t v = kUnchanged;
        EXPECT_EQ(control(code, 0, &v), STATUS_NOT_SUPPORTED) << code;
        EXPECT_EQ(v, kUnchanged) << code;
    }
    SystemInformationRecord record{};
    ASSERT_EQ(Vendor_Control(b.ctx, VC_SYSTEM_INFORMATION, 0, &record), STATUS_SUCCESS);
    EXPECT_EQ(SystemInformation::decode(record).model, "ScreamingEagle");
}

TEST_F(Codes, GeneratedInterruptGoesOutOnceWithItsNewStatusId) {
    // Every assertion of level 3 as the backplane sees it.
    std::atomic<int> assertions{0};
    auto sub = b.bus().on_irq([&](int level, bool asserted) {
        if (level == 3 && asserted) ++assertions;
    });
    vme::RemoteMaster handler(b.bus(), "handler");
    for (std::uint32_t id : {0x42u, 0x99u}) {
        std::uint32_t vector = id;
        ASSERT_EQ(control(VC_GEN_RAISE, 3, &vector), STATUS_SUCCESS);
        EXPECT_NE(query(VC_GEN_PENDING, 3), 0u);
        const vme::Result ack = handler.acknowledge(3, vme::Width::D8);
        ASSERT_TRUE(ack.ok());
        EXPECT_EQ(ack.value, id) << "never the status/ID of before";
        EXPECT_EQ(query(VC_GEN_PENDING, 3), 0u);
    }
    EXPECT_EQ(assertions, 2) << "one assertion per raise";
    // Withdrawn: no assertion again, one error counted against the level.
    std::uint32_t vector = 0x10;
    ASSERT_EQ(control(VC_GEN_RAISE, 3, &vector), STATUS_SUCCESS);
    ASSERT_EQ(control(VC_GEN_CANCEL, 3), STATUS_SUCCESS);
    EXPECT_FALSE(b.bus().irq(3));
    EXPECT_EQ(assertions, 3);
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 3), 2u);
    EXPECT_EQ(query(VC_SENT_ERROR_COUNT, 3), 1u);
    // Another write of the interrupter's register raises nothing.
    ASSERT_EQ(control(VC_TSI148_FIELD_WRITE, VICR_STID, &vector), STATUS_SUCCESS);
    EXPECT_FALSE(b.bus().irq(3));
    EXPECT_EQ(assertions, 3);
}

TEST_F(Codes, BusLockHoldsTheBusAndTimesOutAgainstAHog) {
    EXPECT_EQ(query(VC_BUS_LOCK, 1), 1u);
    EXPECT_EQ(b.bus().bus_owner(), b.chip().master().id());
    EXPECT_EQ(query(VC_BUS_LOCK, 1), 2u) << "nests";
    EXPECT_EQ(query(VC_BUS_LOCK, 2), 1u);
    EXPECT_EQ(query(VC_BUS_LOCK, 2), 0u);
    EXPECT_EQ(b.reg_value(reg::VMCTRL) & reg::kVmctrlDwb, 0u);
    vme::RemoteMaster hog(b.bus(), "hog");
    ASSERT_TRUE(hog.hog_until_stopped());
    b.state().poll_limit = std::chrono::milliseconds(20);
    std::uint32_t v = 0;
    EXPECT_EQ(control(VC_BUS_LOCK, 1, &v), platform::STATUS_IO_TIMEOUT);
    EXPECT_TRUE(b.said_text("Timeout: Couldn't lock the VME bus to this processor."));
    EXPECT_EQ(query(VC_BUS_LOCK, 0), 0u);
    EXPECT_EQ(b.reg_value(reg::VMCTRL) & reg::kVmctrlDwb, 0u);
    hog.stop_hog();
}

TEST_F(Codes, TimeoutSettingsStepThroughTheChipsCodes) {
    struct Case {
        std::uint32_t mode, arg, out;
    };
    for (const Case& c : {Case{1, 100, 64}, Case{1, 10, 0}, Case{1, 5000, 2048}, Case{2, 64, 128}, Case{2, 2048, 2048},
                          Case{3, 64, 32}, Case{3, 16, 0}, Case{3, 100, 64}}) {
        SCOPED_TRACE(::testing::Message() << c.mode << " " << c.arg);
        EXPECT_EQ(query(VC_BUS_ERROR_TIMEOUT, c.arg, c.mode), c.out);
        // The PCI split response timeout follows, at most code 7.
        const std::uint32_t gto = b.state().read(VCTRL_GTO);
        EXPECT_EQ(b.state().read(PCSR_SRTO), std::min<std::uint32_t>(gto, 7));
    }
    EXPECT_EQ(query(VC_BUS_ERROR_TIMEOUT, 256, 1), 256u);
    EXPECT_EQ(b.bus().bus_timeout(), std::chrono::microseconds(256)) << "the system controller's bus timer";
    for (const Case& c : {Case{1, 20, 16}, Case{1, 10, 0}, Case{2, 0, 16}, Case{3, 0, 0}})
        EXPECT_EQ(query(VC_ARBITRATION_TIMEOUT, c.arg, c.mode), c.out);
    std::uint32_t v = 7;
    EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, 0, &v), STATUS_INVALID_PARAMETER);
}

TEST_F(Codes, ArbiterSysfailStatusAndFields) {
    EXPECT_EQ(query(VC_ARBITRATION_MODE, 2), 1u);
    EXPECT_EQ(b.bus().arbitration(), vme::Arbitration::RoundRobin);
    EXPECT_EQ(query(VC_ARBITRATION_MODE, 1), 0u);
    EXPECT_EQ(b.bus().arbitration(), vme::Arbitration::Priority);
    // The SYSFAIL pulse, seen on the backplane.
    std::vector<bool> seen;
    auto sub = b.bus().on_line([&](vme::Line line, bool asserted) {
        if (line == vme::Line::Sysfail) seen.push_back(asserted);
    });
    ASSERT_EQ(control(VC_PULSE_SYSFAIL, 0), STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // The mask of watched sources.
    Vendor_Enable_Source(b.ctx, 2, {}, 0);
    Vendor_Enable_Source(b.ctx, 26, {}, 0);
    EXPECT_EQ(query(VC_SYSTEM_STATUS), 1u << 1 | 1u << 25);
    // Register fields by number.
    std::uint32_t slots = 0x12345;
    ASSERT_EQ(control(VC_TSI148_FIELD_WRITE, OTBS3_2EBS, &slots), STATUS_SUCCESS);
    EXPECT_EQ(b.reg_value(reg::outbound(3, reg::kOtbs)), 0x12345u);
    EXPECT_EQ(query(VC_TSI148_FIELD_READ, OTBS3_2EBS), 0x12345u);
    EXPECT_EQ(control(VC_TSI148_FIELD_WRITE, 0, &slots), STATUS_INVALID_PARAMETER);
    // The narrow acknowledge registers, by their own numbers: nobody
    // interrupts on level 5, so the D8 acknowledge fails and is logged.
    EXPECT_EQ(query(VC_TSI148_FIELD_READ, VIACK5_D8), 0xFFu);
    EXPECT_NE(b.reg_value(reg::VEAT) & reg::kVeatIack, 0u);
}

}  // namespace
}  // namespace tarnwick::backends::tsi148::testing
