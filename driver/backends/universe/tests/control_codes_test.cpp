// Control codes on a brought-up board: generated interrupts and their
// counters seen by another board, SYSFAIL, controller and arbiter settings,
// the bus timeouts' stepping, 64-bit PCI, the reset wiring, the register
// block.

#include <vector>

#include "driver/backends/universe/tests/fixture.h"
#include "sim/universe/registers.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::backends::universe::testing {
namespace {

namespace reg = sim::universe::reg;
namespace vme = sim::vme;
using platform::STATUS_INVALID_PARAMETER;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;

// The fixture starts without a board, so up() has to run before anything else here: control, query
// and misc all go through b.
class Codes : public ::testing::Test {
public:
    void up(std::string_view row = "XVME655", sim::universe::ChassisOptions o = {}) {
        // Releases the previous board before the next is built; the assignment below would
        // otherwise construct the new one while the old still existed.
        b.reset();
        b = std::make_unique<Board>(row, o);
        ASSERT_EQ(b->init(), STATUS_SUCCESS);
    }
    NTSTATUS control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value = nullptr) {
        return Vendor_Control(b->ctx, code, arg, value);
    }
    // The value starts as DEADBEEFh, so a code that reports success without storing an answer
    // shows up as that pattern rather than as a believable zero.
    std::uint32_t query(std::uint32_t code, std::uint32_t arg = 0) {
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(control(code, arg, &v), STATUS_SUCCESS) << code;
        return v;
    }
    std::uint32_t misc() { return static_cast<std::uint32_t>(b->chip().read_register(reg::MISC_CTL)); }
    std::unique_ptr<Board> b;
};

// The generated interrupt acknowledged by another board and counted is a
// shared body (driver/backends/tests/event_cases.cpp), run on both chips.

TEST_F(Codes, LevelsOutsideOneToSevenAreRefused) {
    up();
    struct Case {
        std::uint32_t code, level;
        NTSTATUS want;
    };
    const Case cases[] = {
        {VC_GEN_RAISE, 0, STATUS_NOT_SUPPORTED},          {VC_GEN_RAISE, 8, STATUS_NOT_SUPPORTED},
        {VC_GEN_PENDING, 0, STATUS_INVALID_PARAMETER},    {VC_GEN_CANCEL, 8, STATUS_INVALID_PARAMETER},
        {VC_SENT_ACK_COUNT, 0, STATUS_INVALID_PARAMETER}, {VC_SENT_ERROR_COUNT, 9, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        std::uint32_t v = 0x10;
        EXPECT_EQ(control(c.code, c.level, &v), c.want) << c.code << " level " << c.level;
    }
    EXPECT_FALSE(b->bus().irq(0) || b->bus().irq(7));
    EXPECT_EQ(query(VC_SENT_ACK_COUNT, 1), 0u);
}

TEST_F(Codes, BusErrorTimeoutSteps) {
    up();
    struct Case {
        std::uint32_t mode, arg, want;
    };
    const Case cases[] = {
        {1, 256, 256},   {0, 0, 256},  // set exactly, query
        {2, 0, 16},      {2, 15, 16},     {2, 16, 32}, {2, 64, 128},    {2, 511, 512}, {2, 512, 1024},
        {2, 5000, 1024}, {3, 16, 0},      {3, 17, 16}, {3, 32, 16},     {3, 64, 32},   {3, 513, 512},
        {3, 1024, 512},  {3, 2000, 1024}, {1, 0, 0},   {1, 1024, 1024},
    };
    constexpr std::uint32_t kCode[] = {0, 16, 32, 64, 128, 256, 512, 1024};
    for (const Case& c : cases) {
        std::uint32_t v = c.mode;
        ASSERT_EQ(control(VC_BUS_ERROR_TIMEOUT, c.arg, &v), STATUS_SUCCESS) << c.mode << "/" << c.arg;
        EXPECT_EQ(v, c.want) << c.mode << "/" << c.arg;
        EXPECT_EQ(kCode[misc() >> 28 & 7], c.want) << "the chip's VBTO";
    }
    // Not a timeout the chip has: refused, the setting unchanged.
    std::uint32_t v = 1;
    EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, 100, &v), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(misc() >> 28 & 7, 7u);
    v = 4;
    EXPECT_EQ(control(VC_BUS_ERROR_TIMEOUT, 16, &v), STATUS_INVALID_PARAMETER);
}

TEST_F(Codes, ArbitrationTimeoutSteps) {
    up();
    struct Case {
        std::uint32_t mode, arg, want;
    };
    const Case cases[] = {
        {1, 0, 0},    {2, 0, 16},  {2, 15, 16}, {2, 16, 256}, {2, 300, 256}, {3, 300, 256},
        {3, 256, 16}, {3, 17, 16}, {3, 16, 16}, {3, 0, 16},   {1, 256, 256}, {0, 0, 256},
    };
    constexpr std::uint32_t kCode[] = {0, 16, 256, 0};
    for (const Case& c : cases) {
        std::uint32_t v = c.mode;
        ASSERT_EQ(control(VC_ARBITRATION_TIMEOUT, c.arg, &v), STATUS_SUCCESS) << c.mode << "/" << c.arg;
        EXPECT_EQ(v, c.want) << c.mode << "/" << c.arg;
        EXPECT_EQ(kCode[misc() >> 24 & 3], c.want);
    }
}

TEST_F(Codes, SettingsReachTheChip) {
    up();
    struct Case {
        std::uint32_t code, arg, want_out;
        std::uint32_t misc_bit;  // MISC_CTL bit the code drives (0: none)
        bool bit_set;
    };
    // Order matters: the rows with argument 0 are queries that expect the state left by the row
    // before. The arbitration answer is the inverse of its bit, 0 with the bit set and 1 with it
    // clear, while the system controller answer follows its bit.
    const Case cases[] = {
        {VC_SYSTEM_CONTROLLER, 2, 0, reg::kMiscSyscon, false},
        {VC_SYSTEM_CONTROLLER, 0, 0, reg::kMiscSyscon, false},
        {VC_SYSTEM_CONTROLLER, 1, 1, reg::kMiscSyscon, true},
        {VC_ARBITRATION_MODE, 1, 0, reg::kMiscVarb, true},   // priority
        {VC_ARBITRATION_MODE, 2, 1, reg::kMiscVarb, false},  // round robin
        {VC_ARBITRATION_MODE, 0, 1, reg::kMiscVarb, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query(c.code, c.arg), c.want_out) << c.code << "/" << c.arg;
        EXPECT_EQ((misc() & c.misc_bit) != 0, c.bit_set) << c.code << "/" << c.arg;
    }
    for (std::uint32_t code : {VC_SYSTEM_CONTROLLER, VC_ARBITRATION_MODE, VC_PCI64})
        EXPECT_EQ(control(code, 3), STATUS_INVALID_PARAMETER) << code;
}

// Here 2 turns the feature on and 1 turns it off, the reverse of the system controller code.
TEST_F(Codes, Pci64TurnsDmaAndSlaveImagesTogether) {
    for (std::uint8_t revision : {1, 0}) {
        sim::universe::ChassisOptions o;
        o.revision = revision;
        up("XVME655", o);
        const unsigned images = revision == 0 ? 4 : 8;
        for (std::uint32_t arg : {2u, 1u}) {
            const std::uint32_t on = arg == 2;
            EXPECT_EQ(query(VC_PCI64, arg), on);
            EXPECT_EQ(query(VC_PCI64, 0), on);
            EXPECT_EQ(b->chip().read_register(reg::DCTL) >> 7 & 1, on);
            for (unsigned i = 0; i < images; ++i)
                EXPECT_EQ(b->chip().read_register(reg::kVsiBase[i]) >> 7 & 1, on) << "VSI" << i;
        }
    }
}

TEST_F(Codes, SystemStatusGivesEnableAndStatusWords) {
    up();
    Vendor_Enable_Source(b->ctx, 5, {}, 0);
    std::uint32_t words[2] = {0, 0};
    // The code stores two longwords through the value pointer, the enable word and then the status
    // word, so a caller must pass room for both, or null.
    ASSERT_EQ(control(VC_SYSTEM_STATUS, 0, words), STATUS_SUCCESS);
    EXPECT_EQ(words[0], b->chip().read_register(reg::LINT_EN));
    EXPECT_NE(words[0] & (1u << 5), 0u);
    EXPECT_EQ(words[1], b->chip().read_register(reg::LINT_STAT));
    EXPECT_EQ(control(VC_SYSTEM_STATUS, 0, nullptr), STATUS_SUCCESS);
}

TEST_F(Codes, PulseSysfailAssertsAndReleasesTheLine) {
    up();
    std::vector<bool> seen;
    // The pulse is over when the control call returns, so its edges are recorded as they happen;
    // changes of other lines are left out.
    auto sub = b->bus().on_line([&](vme::Line line, bool asserted) {
        if (line == vme::Line::Sysfail) seen.push_back(asserted);
    });
    const std::int64_t before = b->kernel.clock().interrupt_time();
    ASSERT_EQ(control(VC_PULSE_SYSFAIL, 0), STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    // The clock counts units of 100 ns, so 2,500,000 of them are 250 ms.
    EXPECT_GE(b->kernel.clock().interrupt_time() - before, 2'500'000) << "held 250 ms at passive level";
    EXPECT_FALSE(b->bus().line(vme::Line::Sysfail));
}

TEST_F(Codes, ResetWiringAndFixedAnswers) {
    struct Case {
        const char* row;
        std::optional<std::uint8_t> revision;
        std::uint32_t code, arg;
        NTSTATUS want;
        // DEADBEEFh here means the code must leave the caller's value untouched, as the invalid
        // argument and the unknown code do; the refusal on revision 2 stores 0 instead.
        std::uint32_t out;
    };
    // On the XVME655 the local reset answer depends on the chip: revisions 0 and 1 accept the
    // setting but answer all ones, while revision 2 answers 1 and refuses to clear it again.
    const Case cases[] = {
        {"XVME655", 0, VC_LOCAL_RESET, 1, STATUS_SUCCESS, 0xFFFFFFFFu},
        {"XVME655", 1, VC_LOCAL_RESET, 1, STATUS_SUCCESS, 0xFFFFFFFFu},
        {"XVME655", 2, VC_LOCAL_RESET, 1, STATUS_SUCCESS, 1},
        {"XVME655", 2, VC_LOCAL_RESET, 2, STATUS_NOT_SUPPORTED, 0},
        {"XVME655", 1, VC_PANEL_RESET, 0, STATUS_SUCCESS, 0xFFFFFFFFu},
        {"LDGV5A", std::nullopt, VC_PANEL_RESET, 2, STATUS_SUCCESS, 0},
        {"LDGV5A", std::nullopt, VC_PANEL_RESET, 1, STATUS_SUCCESS, 1},
        {"SBSV5B", std::nullopt, VC_LOCAL_RESET, 1, STATUS_SUCCESS, 1},
        {"SBSV5B", std::nullopt, VC_LOCAL_RESET, 3, STATUS_INVALID_PARAMETER, 0xDEADBEEF},
        {"XVME655", 1, VC_HAS_LOCATION_MONITOR, 0, STATUS_SUCCESS, 1},
        {"XVME655", 0, VC_HAS_LOCATION_MONITOR, 0, STATUS_SUCCESS, 0},
        {"XVME655", 1, VC_MASTER_SLAVE_DEADLOCK, 0, STATUS_SUCCESS, 1},
        {"XVME655", 1, 24, 0, STATUS_NOT_SUPPORTED, 0xDEADBEEF},
        {"XVME655", 1, VC_TSI148_FIELD_READ, 0, STATUS_NOT_SUPPORTED, 0xDEADBEEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << " code " << c.code << " arg " << c.arg);
        sim::universe::ChassisOptions o;
        o.revision = c.revision;
        up(c.row, o);
        std::uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(control(c.code, c.arg, &v), c.want);
        EXPECT_EQ(v, c.out);
    }
    // The board's port bits: 1 sets, 2 clears, the query reads the bit back.
    for (std::uint32_t code : {VC_LOCAL_RESET, VC_PANEL_RESET}) {
        up("LDGV5A");
        // Both settings share port 2A0h, local reset in bit 0 and panel reset in bit 4. The port
        // is read directly, which checks the bit apart from the driver's own answer.
        const std::uint8_t bit = code == VC_LOCAL_RESET ? 0x01 : 0x10;
        (void)query(code, 1);
        EXPECT_EQ(b->hal->read_port_uchar(0x2A0) & bit, bit);
        EXPECT_EQ(query(code, 0), 1u);
        (void)query(code, 2);
        EXPECT_EQ(b->hal->read_port_uchar(0x2A0) & bit, 0);
        EXPECT_EQ(query(code, 0), 0u);
    }
}

TEST_F(Codes, RegisterAddressIsTheChipsBlock) {
    up();
    const std::uint32_t base = query(VC_REGISTER_LOCAL_ADDRESS);
    EXPECT_EQ(base, static_cast<std::uint32_t>(b->state().register_base));
    EXPECT_NE(base, 0u);
    // The register block answers there: the chip's PCI identifier.
    auto view = b->hal->map_io_space(base, 4, hal::CacheType::non_cached);
    ASSERT_TRUE(view);
    // The first longword of the block holds the PCI vendor identifier in its low half; the device
    // identifier above it is masked off.
    EXPECT_EQ(hal::read_register_ulong(view->base()) & 0xFFFF, 0x10E3u);
}

}  // namespace
}  // namespace tarnwick::backends::universe::testing
