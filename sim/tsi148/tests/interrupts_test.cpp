// Local interrupts and the VME interrupt side: VME levels acknowledged
// through VIACK at each width, an acknowledge nobody answers, the generated
// interrupt seen from a remote master, the routing onto INTA..INTD, SYSFAIL
// and ACFAIL, and the IRQ1/IRQ2 edge source and counter.
#include "sim/tsi148/tests/fixture.h"

namespace tarnwick::sim::tsi148::testing {
namespace {

constexpr unsigned kLine = 11;  // the board's PCI interrupt routing

class Interrupts : public ChipTest {
protected:
    bool pin() { return machine().interrupts().asserted(kLine); }
    void enable(uint32_t bits) {
        w(reg::INTEN, bits);
        w(reg::INTEO, bits);
    }
};

TEST_F(Interrupts, VmeLevelsAreAcknowledgedThroughViack) {
    vme::Interrupter other(bus(), {"other", 2, vme::Width::D32, vme::InterruptRelease::OnAcknowledge});
    enable(1u << 3);
    EXPECT_FALSE(pin());
    ASSERT_TRUE(other.request(3, 0x12345678));
    EXPECT_EQ(r(reg::INTS), 1u << 3) << "the level follows the line";
    EXPECT_TRUE(pin());
    const uint32_t viack3 = reg::VIACK1 + 8;
    bus().clear_log();
    EXPECT_EQ(raw(viack3 + 3, 1), 0x78u) << "D8 at +3";
    EXPECT_EQ(bus().log().back().kind, vme::CycleKind::Acknowledge);
    EXPECT_EQ(bus().log().back().width, vme::Width::D8);
    EXPECT_FALSE(pin()) << "the acknowledge released it";
    ASSERT_TRUE(other.request(3, 0x12345678));
    EXPECT_EQ(raw(viack3 + 2, 2), 0x7856u) << "D16 at +2, its bytes reversed";
    EXPECT_EQ(bus().log().back().width, vme::Width::D16);
    ASSERT_TRUE(other.request(3, 0x12345678));
    EXPECT_EQ(r(viack3), 0x12345678u);
    EXPECT_EQ(bus().log().back().width, vme::Width::D32);
    EXPECT_EQ(r(reg::VEAT), 0u);
}

TEST_F(Interrupts, AnAcknowledgeNobodyAnswersIsLogged) {
    EXPECT_EQ(raw(reg::VIACK1 + 4 * 4 + 3, 1), 0xFFu);  // level 5
    const uint32_t veat = r(reg::VEAT);
    EXPECT_NE(veat & reg::kVeatVes, 0u);
    EXPECT_NE(veat & reg::kVeatIack, 0u);
    EXPECT_NE(veat & reg::kVeatBerr, 0u);
    EXPECT_EQ(r(reg::VEAL), 5u);
}

TEST_F(Interrupts, GeneratedInterruptIsAcknowledgedByARemoteMaster) {
    enable(1u << reg::kIntIack);
    w(reg::VICR, 0x5A);  // status/ID first
    w(reg::VICR, 0x5A | 4u << reg::kVicrIrqlShift);
    EXPECT_TRUE(bus().irq(4));
    EXPECT_EQ(r(reg::VICR) & 0x7FFF, reg::kVicrIrqs | 4u << reg::kVicrIrqlsShift | 4u << reg::kVicrIrqlShift | 0x5A);
    vme::RemoteMaster remote(bus());
    const vme::Result ack = remote.acknowledge(4, vme::Width::D8);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack.value, 0x5Au);
    EXPECT_FALSE(bus().irq(4));
    EXPECT_EQ(r(reg::VICR) & 0x7FFF, 0x5Au);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntIack);
    EXPECT_TRUE(pin());
    w(reg::INTC, 1u << reg::kIntIack);
    EXPECT_FALSE(pin());
    // Withdrawn before anyone acknowledges it: no acknowledge status.
    w(reg::VICR, 0x33 | 2u << reg::kVicrIrqlShift);
    EXPECT_TRUE(bus().irq(2));
    w(reg::VICR, 0x33 | reg::kVicrIrqc);
    EXPECT_FALSE(bus().irq(2));
    EXPECT_EQ(r(reg::VICR) & reg::kVicrIrqs, 0u);
    EXPECT_EQ(r(reg::INTS), 0u);
}

TEST_F(Interrupts, SourcesAreRoutedToTheirOutputs) {
    chip().wire_output(1, InterruptPin(machine().lines(), 7));
    enable(1u << reg::kIntIack | 1u << (reg::kIntDma0 + 1));
    w(reg::INTM2, 1u << 20);  // IACK to INTB
    w(reg::VICR, 0x01 | 1u << reg::kVicrIrqlShift);
    vme::RemoteMaster remote(bus());
    ASSERT_TRUE(remote.acknowledge(1, vme::Width::D8));
    EXPECT_TRUE(chip().output_asserted(1));
    EXPECT_TRUE(machine().interrupts().asserted(7));
    EXPECT_FALSE(pin());
    // INTEO off keeps the status from every output.
    w(reg::INTEO, 0);
    EXPECT_FALSE(machine().interrupts().asserted(7));
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntIack);
}

TEST_F(Interrupts, SysfailFromPowerUpUntilReleased) {
    EXPECT_TRUE(bus().line(vme::Line::Sysfail)) << "board fail is set at power-up";
    EXPECT_NE(r(reg::VSTAT) & (reg::kVstatBdfail | reg::kVstatBdfails | reg::kVstatSysfls), 0u);
    enable(1u << reg::kIntSysfail);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntSysfail);
    w(reg::VSTAT, r(reg::VSTAT) & ~reg::kVstatBdfail);
    EXPECT_FALSE(bus().line(vme::Line::Sysfail));
    EXPECT_EQ(r(reg::VSTAT) & (reg::kVstatBdfails | reg::kVstatSysfls), 0u);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntSysfail) << "latched";
    w(reg::INTC, 1u << reg::kIntSysfail);
    EXPECT_EQ(r(reg::INTS), 0u);
    // VCTRL SFAILAI drives it too; a pulse latches the status.
    w(reg::VCTRL, r(reg::VCTRL) | reg::kVctrlSfailai);
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
    w(reg::VCTRL, r(reg::VCTRL) & ~reg::kVctrlSfailai);
    EXPECT_FALSE(bus().line(vme::Line::Sysfail));
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntSysfail);
    // Board fail without SYSFAIL enable drives nothing.
    w(reg::GCSR_CSR, r(reg::GCSR_CSR) & ~reg::kGcsrSfailen);
    w(reg::VSTAT, r(reg::VSTAT) | reg::kVstatBdfail);
    EXPECT_FALSE(bus().line(vme::Line::Sysfail));
    w(reg::CSRBSR, reg::kCsrSfail);
    EXPECT_TRUE(bus().line(vme::Line::Sysfail));
}

TEST_F(Interrupts, AcfailShowsWhileAssertedAndLatches) {
    enable(1u << reg::kIntAcfail);
    vme::LineDriver acfail(bus(), vme::Line::Acfail);
    acfail.set(true);
    EXPECT_NE(r(reg::VSTAT) & reg::kVstatAcfails, 0u);
    w(reg::INTC, 1u << reg::kIntAcfail);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntAcfail) << "still asserted";
    acfail.set(false);
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntAcfail) << "latched";
    w(reg::INTC, 1u << reg::kIntAcfail);
    EXPECT_EQ(r(reg::INTS), 0u);
    EXPECT_FALSE(pin());
}

TEST_F(Interrupts, EdgeSourceAndCounterOnIrq1AndIrq2) {
    enable(1u << reg::kIntVie);
    w(reg::VICR, 2u << reg::kVicrCntsShift | 1u << reg::kVicrEdgisShift | 0x0F);
    vme::Interrupter other(bus(), {"other", 2, vme::Width::D8, vme::InterruptRelease::OnAcknowledge});
    vme::RemoteMaster remote(bus());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(other.request(2, 1));
        ASSERT_TRUE(remote.acknowledge(2, vme::Width::D8));
    }
    EXPECT_EQ(r(reg::BCL64), 3u);
    EXPECT_EQ(r(reg::INTS), 0u) << "the edge source watches IRQ1";
    ASSERT_TRUE(other.request(1, 1));
    EXPECT_EQ(r(reg::INTS), 1u << reg::kIntVie);
}

}  // namespace
}  // namespace tarnwick::sim::tsi148::testing
