// Interrupters, the acknowledge daisy chain, release on acknowledge or on
// register access, and the SYSFAIL and ACFAIL lines.
#include "fixture.h"

namespace tarnwick::sim::vme::testing {
namespace {

class Interrupts : public Chassis {
protected:
    Master handler{bus, "handler"};
    std::vector<std::pair<int, bool>> irq_changes;
    Subscription irq_sub = bus.on_irq([this](int level, bool on) { irq_changes.emplace_back(level, on); });

    // The slot sets the position on the daisy chain, which decides who is served when several
    // interrupters ask on one level. The defaults are an 8-bit status/ID and a request that the
    // acknowledge itself clears.
    static InterrupterOptions at(int slot, Width width = Width::D8,
                                 InterruptRelease release = InterruptRelease::OnAcknowledge) {
        InterrupterOptions o;
        o.name = "slot " + std::to_string(slot);
        o.slot = slot;
        o.width = width;
        o.release = release;
        return o;
    }
};

TEST_F(Interrupts, TheDaisyChainGivesTheNearestInterrupterOnTheLevel) {
    Interrupter far(bus, at(7)), near(bus, at(3)), other_level(bus, at(2));
    std::vector<std::pair<int, uint32_t>> acks_far, acks_near;
    Subscription s1 = far.on_acknowledged([&](int l, uint32_t v) { acks_far.emplace_back(l, v); });
    Subscription s2 = near.on_acknowledged([&](int l, uint32_t v) { acks_near.emplace_back(l, v); });
    ASSERT_TRUE(far.request(3, 0x77));
    ASSERT_TRUE(near.request(3, 0x33));
    ASSERT_TRUE(other_level.request(5, 0x55));
    EXPECT_EQ(bus.irq_lines(), (1 << 3) | (1 << 5));

    const Result first = handler.acknowledge(3, Width::D8);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, 0x33u);  // slot 3 sits before slot 7 on the chain
    EXPECT_TRUE(bus.irq(3));        // slot 7 still asks
    EXPECT_EQ(handler.acknowledge(3, Width::D8).value, 0x77u);
    EXPECT_FALSE(bus.irq(3));
    EXPECT_TRUE(bus.irq(5));

    const Result none = handler.acknowledge(3, Width::D8);  // nobody answers
    EXPECT_EQ(none.status, Status::BusError);
    EXPECT_TRUE(none.bus_timer);
    EXPECT_EQ(handler.acknowledge(8, Width::D8).status, Status::Illegal);
    EXPECT_EQ(handler.acknowledge(5, Width::D64).status, Status::Illegal);

    EXPECT_EQ(acks_near, (std::vector<std::pair<int, uint32_t>>{{3, 0x33}}));
    EXPECT_EQ(acks_far, (std::vector<std::pair<int, uint32_t>>{{3, 0x77}}));
    const std::vector<std::pair<int, bool>> expect{{3, true}, {5, true}, {3, false}};
    EXPECT_EQ(irq_changes, expect);

    const auto log = bus.log();
    ASSERT_EQ(log.size(), 5u);  // the two refused cycles are logged as illegal
    EXPECT_EQ(log[0].kind, CycleKind::Acknowledge);
    EXPECT_EQ(log[3].status, Status::Illegal);
    EXPECT_EQ(log[0].address, 3u);
    EXPECT_EQ(log[0].data, 0x33u);
    EXPECT_EQ(log[2].status, Status::BusError);
}

TEST_F(Interrupts, StatusIdWidthsAndAcknowledgeCycleWidths) {
    struct Case {
        Width interrupter;
        Width cycle;
        uint32_t status_id;
        uint32_t expect;
    };
    // A cycle wider than the status/ID returns it zero-extended: 0xA5 read with D32 is still 0xA5.
    const Case cases[] = {
        {Width::D8, Width::D8, 0xA5, 0xA5},
        {Width::D8, Width::D32, 0xA5, 0xA5},
        {Width::D16, Width::D16, 0xBEEF, 0xBEEF},
        {Width::D16, Width::D8, 0xBEEF, 0xEF},  // a narrower cycle takes the low byte
        {Width::D32, Width::D32, 0xDEADBEEF, 0xDEADBEEF},
        {Width::D32, Width::D16, 0xDEADBEEF, 0xBEEF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status_id);
        // Lives for one row only, so the next row starts with level 6 free and slot 4 empty.
        Interrupter it(bus, at(4, c.interrupter));
        ASSERT_TRUE(it.request(6, c.status_id));
        const Result r = handler.acknowledge(6, c.cycle);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value, c.expect);
        EXPECT_FALSE(it.pending(6));
    }
    // 0x100 needs 9 bits and 0x1'0000 needs 17, one more than each interrupter has; levels 0 and 8
    // lie just outside 1-7. A refused request must drive no line, hence the zero mask at the end.
    Interrupter d8(bus, at(4, Width::D8)), d16(bus, at(5, Width::D16));
    EXPECT_FALSE(d8.request(2, 0x100));  // does not fit 8 bits
    EXPECT_FALSE(d16.request(2, 0x1'0000));
    EXPECT_FALSE(d8.request(0, 1));
    EXPECT_FALSE(d8.request(8, 1));
    EXPECT_EQ(bus.irq_lines(), 0);
}

TEST_F(Interrupts, ReleaseOnAcknowledgeVersusReleaseOnRegisterAccess) {
    // Supplies the slave that answers at the release register's address; without it the accesses
    // below could not succeed.
    auto regs = board(Space::A16, 0x8000, 0x100);
    Interrupter roak(bus, at(2)), rora(bus, at(3, Width::D16, InterruptRelease::OnRegisterAccess));
    // Two bytes from 0x8010 cover 0x8010 and 0x8011, so the read at 0x8012 just misses and the
    // byte write at 0x8011 hits.
    rora.set_release_register(Space::A16, 0x8010, 2);
    ASSERT_TRUE(roak.request(1, 0x11));
    ASSERT_TRUE(rora.request(4, 0x4444));

    EXPECT_EQ(handler.acknowledge(1, Width::D16).value, 0x11u);
    EXPECT_FALSE(bus.irq(1));  // released by the acknowledge itself

    EXPECT_EQ(handler.acknowledge(4, Width::D16).value, 0x4444u);
    EXPECT_TRUE(bus.irq(4));  // still asking until its register is touched
    EXPECT_EQ(handler.acknowledge(4, Width::D16).value, 0x4444u);
    ASSERT_TRUE(handler.read_value(am::kA16NonPriv, 0x8012, 2).ok());  // a neighbouring register
    EXPECT_TRUE(bus.irq(4));
    ASSERT_FALSE(handler.write_value(am::kA16NonPriv, 0x80F0 + 0x100, 2, 0).ok());
    EXPECT_TRUE(bus.irq(4));  // a failed cycle touches nothing
    RemoteMaster other(bus, "other");
    // A different master, a supervisory code and a single byte of the register are enough to
    // release the request: what counts is the space and the address touched.
    ASSERT_TRUE(other.write_value(am::kA16Super, 0x8011, 1, 0).ok());
    EXPECT_FALSE(bus.irq(4));
    EXPECT_FALSE(rora.pending(4));
    const std::vector<std::pair<int, bool>> expect{{1, true}, {4, true}, {1, false}, {4, false}};
    EXPECT_EQ(irq_changes, expect);

    // Withdrawing by hand and going away both release the line.
    ASSERT_TRUE(roak.request(2, 0x22));
    roak.withdraw(2);
    EXPECT_FALSE(bus.irq(2));
    {
        Interrupter brief(bus, at(9));
        ASSERT_TRUE(brief.request(7, 1));
        EXPECT_TRUE(bus.irq(7));
    }
    EXPECT_FALSE(bus.irq(7));
}

TEST_F(Interrupts, UtilityLinesAreWiredOrWithListeners) {
    std::vector<std::pair<Line, bool>> changes;
    Subscription s = bus.on_line([&](Line l, bool on) { changes.emplace_back(l, on); });
    LineDriver board_a(bus, Line::Sysfail), board_b(bus, Line::Sysfail);
    // Held by pointer so that the test can destroy the driver while its line is still asserted.
    auto supply = std::make_unique<LineDriver>(bus, Line::Acfail);
    board_a.set(true);
    board_b.set(true);
    EXPECT_TRUE(bus.line(Line::Sysfail));
    board_a.set(false);
    EXPECT_TRUE(bus.line(Line::Sysfail));  // board b still holds it
    board_b.set(false);
    EXPECT_FALSE(bus.line(Line::Sysfail));
    supply->set(true);
    EXPECT_TRUE(bus.line(Line::Acfail));
    EXPECT_FALSE(bus.line(Line::Sysfail));
    supply.reset();  // a driver that goes away lets go
    EXPECT_FALSE(bus.line(Line::Acfail));
    // board_b going on and board_a going off leave the combined line as it was, so neither shows
    // up here.
    const std::vector<std::pair<Line, bool>> expect{
        {Line::Sysfail, true}, {Line::Sysfail, false}, {Line::Acfail, true}, {Line::Acfail, false}};
    EXPECT_EQ(changes, expect);

    LineDriver reset(bus, Line::Sysreset);
    reset.set(true);
    EXPECT_TRUE(bus.line(Line::Sysreset));
    EXPECT_FALSE(bus.line(Line::Sysfail));
    EXPECT_EQ(changes.back(), std::make_pair(Line::Sysreset, true));
    // Drops the Sysreset entry so that changes is back to the length of expect for the last check.
    changes.pop_back();

    s.reset();
    board_a.set(true);
    EXPECT_EQ(changes.size(), expect.size());  // no calls after the subscription ends
}

TEST_F(Interrupts, ListenersMayUseTheBusAndSeeChangesInOrder) {
    // A handler that acknowledges from its listener, as a chip model does
    // when it sees an IRQ line go up.
    Interrupter a(bus, at(2)), b(bus, at(3));
    std::vector<uint32_t> vectors;
    Subscription s = bus.on_irq([&](int level, bool on) {
        if (on) vectors.push_back(static_cast<uint32_t>(handler.acknowledge(level, Width::D8).value));
    });
    ASSERT_TRUE(a.request(5, 0x0A));
    ASSERT_TRUE(b.request(6, 0x0B));
    EXPECT_EQ(vectors, (std::vector<uint32_t>{0x0A, 0x0B}));
    EXPECT_EQ(bus.irq_lines(), 0);
    const std::vector<std::pair<int, bool>> expect{{5, true}, {5, false}, {6, true}, {6, false}};
    EXPECT_EQ(irq_changes, expect);
}

}  // namespace
}  // namespace tarnwick::sim::vme::testing
