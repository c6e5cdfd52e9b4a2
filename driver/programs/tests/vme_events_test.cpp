// Kernel C events on a bridge board's chassis: VME interrupts from an
// interrupter on the backplane into a program's queue, with and without
// handler functions, the queue checked again at every occurrence, handlers
// that fail or would wait, the drift-free timer on the virtual clock, and
// generated interrupts acknowledged (or not) by another board.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "driver/programs/tests/vme_rig.h"
#include "platform/dispatcher.h"
#include "sim/vme/interrupter.h"
#include "sim/vme/remote_master.h"

namespace tarnwick::programs::testing {
namespace {

using namespace platform;
using transfer::testing::TestSystem;
namespace vme = sim::vme;

constexpr const char* kHeaders = "#include <vmeints.h>\n#include <stdio.h>\n#include <stdlib.h>\n";

class Events : public BridgeFixture {
protected:
    ~Events() override {
        for (auto& [level, w] : watchers_) rig.events->registry().remove(w->handle);
    }
    // Starts `program`; its output up to "ready\n" says it is ready (what
    // comes before goes to `preamble`).
    std::shared_ptr<FileObject> start(std::string_view program) {
        auto f = rig.open("\\I\\C");
        started_blocks_ = rig.sys->kernel.dispatcher().blocks();
        rig.submit(f, std::string(kHeaders) + std::string(program));
        std::string seen;
        while (!seen.ends_with("ready\n")) {
            Io r = rig.read(f, 1);
            EXPECT_TRUE(r.wait());
            if (r.status() != STATUS_SUCCESS || r.bytes() == 0) break;
            seen += r.text();
        }
        EXPECT_TRUE(seen.ends_with("ready\n")) << seen;
        preamble = seen.substr(0, seen.size() - std::min<std::size_t>(seen.size(), 6));
        return f;
    }
    // Waits until the program, started and ready, waits in
    // Background_Processing: its first wait on the dispatcher (nothing it
    // does before waits), so that occurrences from now on get its handlers.
    void wait_in_background() {
        while (rig.sys->kernel.dispatcher().blocks() == started_blocks_) std::this_thread::yield();
    }
    // Waits until `r` completed, running the DPCs meanwhile (the wake-ups of
    // Background_Processing, finished generations, the generator's timer).
    void drain_until(const Io& r) {
        while (!r.done()) {
            rig.advance(0);
            std::this_thread::yield();
        }
    }
    // The rest of the output, until the program ends.
    std::string finish(std::shared_ptr<FileObject>& f) {
        std::string out;
        for (;;) {
            Io r = rig.read(f, 4096);
            drain_until(r);
            if (r.status() != STATUS_SUCCESS || r.bytes() == 0) break;
            out += r.text();
        }
        status = rig.status(f);
        rig.close(f);
        return out;
    }
    // Raises `level` with `vector` and waits until the interrupt routine has
    // handled it: a handler of the test's own, registered after the
    // program's connection, runs after the program's one has recorded it.
    void interrupt(int level, std::uint32_t vector) {
        Watcher& w = watcher(level);
        const int before = w.calls.load();
        ASSERT_TRUE(io.request(level, vector));
        while (w.calls.load() == before) std::this_thread::yield();
    }

    vme::Interrupter io{chassis.bus(), vme::InterrupterOptions{"io board", 5}};
    StatusFields status;
    std::string preamble;

private:
    struct Watcher {
        std::atomic<int> calls{0};
        events::HandlerHandle handle = 0;
    };
    Watcher& watcher(int level) {
        auto& w = watchers_[level];
        if (w) return *w;
        w = std::make_unique<Watcher>();
        events::KernelIntHandler record;
        record.vme_level = level;
        record.signature = events::kKernelInterruptSignature;
        record.high_iack = -1;
        record.context = w.get();
        record.kernel_isr_handler = [](std::uint32_t, std::uint8_t, void* c) { ++static_cast<Watcher*>(c)->calls; };
        EXPECT_EQ(rig.events->registry().add(record, w->handle), STATUS_SUCCESS);
        return *w;
    }
    std::map<int, std::unique_ptr<Watcher>> watchers_;
    std::uint64_t started_blocks_ = 0;
};

TEST_F(Events, InterruptsReachTheQueueBetweenStatements) {
    // No Background_Processing: the program polls its queue; the handler is
    // not called outside it.
    auto f = start(R"(
int called;
void h(struct async_event_spec *s, int *flag) { called++; }
struct async_event_entry e[2];
struct async_event_queue q;
struct async_event_spec s;
int main() {
  q.num_q_elements = 2; q.elements = e;
  s.interrupt_event = ASYNC_VME_INT_3; s.event_limit_1 = 0x40; s.event_limit_2 = 0x4f;
  s.queue = &q; s.handler = h;
  printf("%d %x\n", Connect_Async_Event(&s), Connect_Async_Event(&s));
  printf("ready\n"); fflush(stdout);
  while (e[0].event_count < 3) ;
  printf("%d %d %d %d %d ", q.next_index, q.last_entry == &e[0], e[0].event_count, e[1].event_count, called);
  printf("%x %x %d %d ", e[0].last_result, e[1].last_result, e[0].spec == (void *)&s, e[0].timestamp >= e[1].timestamp);
  printf("%d %x", Disconnect_Async_Event(&s), Disconnect_Async_Event(&s));
  return 0;
})");
    EXPECT_EQ(preamble, "0 c000000d\n") << "a second connect of one event record is refused";
    interrupt(3, 0x41);
    interrupt(3, 0x50);  // outside the event record's range: counted for no one
    interrupt(3, 0x42);
    interrupt(3, 0x43);
    EXPECT_EQ(finish(f), "1 1 3 2 0 43 42 1 1 0 c000000d");
    EXPECT_EQ(status.error, 0);
}

TEST_F(Events, HandlersRunInsideBackgroundProcessingAtTheBridgeLevel) {
    auto f = start(R"(
int seen;
struct async_event_spec s;
void h(struct async_event_spec *sp, int *flag) {
  seen++;
  printf("h%d:%d:%d:%d ", seen, sp->interrupt_event, priority_get(), priority_set(35));
  if (seen == 3) *flag = 0;
}
int main() {
  int flag = 1, r;
  s.interrupt_event = 5; s.event_limit_2 = 255; s.handler = h;
  Connect_Async_Event(&s);
  priority_set(ABOVEVMEBUS);
  printf("ready\n"); fflush(stdout);
  r = Background_Processing(&flag, 0);
  printf("done %d %d %d", r, seen, priority_get());
  return 0;
})");
    wait_in_background();
    for (std::uint32_t v : {1u, 2u, 3u}) interrupt(5, v);
    EXPECT_EQ(finish(f), "h1:5:33:33 h2:5:33:33 h3:5:33:33 done 0 3 32");
    EXPECT_EQ(status.error, 0);
}

TEST_F(Events, TheEndFlagAndTheConsoleEndTheWait) {
    auto f = start(R"(
struct async_event_spec s;
int main() {
  int flag = 1;
  s.interrupt_event = 2; s.event_limit_2 = 255; s.end_flag = EVENT_END_BKG_PROC;
  Connect_Async_Event(&s);
  printf("ready\n"); fflush(stdout);
  printf("%d %d ", Background_Processing(&flag, 0), flag);
  flag = 1;
  printf("%d\n", Background_Processing(&flag, BKG_INPUT | BKG_READ));
  return 0;
})");
    wait_in_background();
    interrupt(2, 7);
    // The second wait ends on the console read the rest of the output needs.
    EXPECT_EQ(finish(f), "0 0 2\n");
}

TEST_F(Events, AHandlersErrorEndsTheProgramAfterTheWait) {
    struct Case {
        const char* body;
        int error;
    };
    for (const Case& c : {Case{"*(int *)0 = 1;", 88}, Case{"priority_set(8);", 96}}) {
        SCOPED_TRACE(c.body);
        auto f = start(std::string("struct async_event_spec s;\nvoid h(struct async_event_spec *sp, int *flag) {\n") +
                       c.body +
                       "\n}\nint main() {\n  int flag = 1;\n"
                       "  s.interrupt_event = 4; s.event_limit_2 = 255; s.handler = h;\n"
                       "  Connect_Async_Event(&s);\n  printf(\"ready\\n\"); fflush(stdout);\n"
                       "  Background_Processing(&flag, 0);\n  printf(\"after %d\", flag);\n  return 0;\n}\n");
        wait_in_background();
        interrupt(4, 9);
        EXPECT_EQ(finish(f), "");
        EXPECT_EQ(status.error, c.error);
        EXPECT_EQ(status.line, 6) << "the handler's line";
    }
}

TEST_F(Events, NothingInAHandlerWaits) {
    // No read is pending while the handler prints more than the ring holds,
    // and its delay is a busy wait: neither holds the program up.
    TestSystem& sys = bridge.system();
    auto f = start(R"(
struct async_event_spec s;
int wrote;
void h(struct async_event_spec *sp, int *flag) {
  int i;
  for (i = 0; i < 300; i++) wrote += putchar('x') == 'x';
  delay(20000000);
  *flag = 0;
}
int main() {
  int flag = 1;
  s.interrupt_event = 6; s.event_limit_2 = 255; s.handler = h;
  Connect_Async_Event(&s);
  printf("ready\n"); fflush(stdout);
  Background_Processing(&flag, 0);
  printf("|%d", wrote);
  return 0;
})");
    wait_in_background();
    const std::int64_t before = sys.kernel.clock().interrupt_time();
    interrupt(6, 1);
    // The handler has printed once its delay moved the clock: only then a read.
    while (sys.kernel.clock().interrupt_time() - before < 20000000) {
        rig.advance(0);
        std::this_thread::yield();
    }
    const std::string out = finish(f);
    EXPECT_EQ(out, std::string(255, 'x') + "|255");
    EXPECT_GE(sys.kernel.clock().interrupt_time() - before, 20000000) << "the handler's delay stalled";
}

TEST_F(Events, TheQueueIsCheckedAgainAtEveryOccurrence) {
    // The event record names another queue after the connect, and its first
    // queue was freed: entries go where the event record points when they
    // are written, and nothing is written into freed memory.
    auto f = start(R"(
struct async_event_entry e[2];
struct async_event_queue q2;
struct async_event_spec s;
int main() {
  struct async_event_queue *q = malloc(sizeof(struct async_event_queue));
  q->num_q_elements = 1; q->elements = malloc(24);
  s.interrupt_event = 1; s.event_limit_2 = 255; s.queue = q;
  Connect_Async_Event(&s);
  free(q->elements); free(q);
  printf("ready\n"); fflush(stdout);
  getchar();
  q2.num_q_elements = 2; q2.elements = e; s.queue = &q2;
  printf("go\n"); fflush(stdout);
  while (e[0].event_count == 0) ;
  printf("%d %d %d", e[0].event_count, e[1].event_count, q2.next_index);
  return 0;
})");
    interrupt(1, 3);  // into the freed queue: counted, not written
    Io go = rig.read(f, 3);
    Io g = rig.write(f, "g");
    ASSERT_TRUE(g.wait());
    ASSERT_TRUE(go.wait());
    EXPECT_EQ(go.text(), "go\n");
    interrupt(1, 4);
    EXPECT_EQ(finish(f), "2 0 1");
    EXPECT_EQ(status.error, 0);
}

TEST_F(Events, AConnectTestsTheQueueAndTheSource) {
    struct Case {
        const char* setup;
        const char* output;
        int error;
    };
    const Case cases[] = {
        {"s.interrupt_event = 26;", "c000000d", 0},
        {"s.interrupt_event = 0;", "c000000d", 0},
        {"s.interrupt_event = 3; s.queue = (void *)malloc(8);", "", 89},
        {"s.interrupt_event = 3; q.num_q_elements = 2; q.elements = malloc(24); s.queue = &q;", "", 89},
        {"s.interrupt_event = 3; q.num_q_elements = 1; q.elements = malloc(24); s.queue = &q;", "0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup);
        const Ran r =
            run(std::string(kHeaders) + "struct async_event_spec s; struct async_event_queue q;\nint main() {\n" +
                c.setup + "\nprintf(\"%x\", Connect_Async_Event(&s));\nreturn 0; }\n");
        EXPECT_EQ(r.status.error, c.error);
        EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(
        run(std::string(kHeaders) + "int main() { Connect_Async_Event((void *)malloc(31)); return 0; }").status.error,
        89);
}

TEST_F(Events, TimersOnTheGridOfTheirStart) {
    auto f = start(R"(
struct async_event_entry e[4];
struct async_event_queue q;
struct async_event_spec periodic, once;
__int64 t0;
int at[3], n;
void tick(struct async_event_spec *s, int *flag) {
  at[n++] = (int)(q.last_entry->timestamp - t0);
  if (n == 3) *flag = 0;
}
int main() {
  int flag = 1;
  t0 = QueryTickCount();
  q.num_q_elements = 4; q.elements = e;
  periodic.interrupt_event = ASYNC_TIMER_WAKEUP; periodic.event_limit_1 = 10000000;
  periodic.queue = &q; periodic.handler = tick;
  once.interrupt_event = ASYNC_TIMER_WAKEUP; once.event_limit_1 = -5000000; once.event_limit_2 = 1;
  Connect_Async_Event(&periodic); Connect_Async_Event(&once);
  printf("ready\n"); fflush(stdout);
  Background_Processing(&flag, 0);
  printf("%d %d %d %d %d", at[0], at[1], at[2], e[2].event_count, TotalTimerTicks());
  return 0;
})");
    // The one-shot fires at 0.5 s; the periodic one is seen late at 1.5 s
    // and keeps to its grid: 2 s, 3 s.
    wait_in_background();
    for (std::int64_t step : {5000000, 10000000, 5000000, 10000000}) rig.advance(step);
    EXPECT_EQ(finish(f), "15000000 20000000 30000000 3 4");
}

TEST_F(Events, GeneratedInterruptsAndTheirCounts) {
    vme::RemoteMaster handler(chassis.bus(), "handler");
    auto f = start(R"(
struct interrupt_generator g, slow, bad;
int main() {
  g.interrupt_event = 4; g.interrupt_info = 0x42; g.timeout = 100000000;
  slow.interrupt_event = 2; slow.interrupt_info = 0x10; slow.timeout = 5000;
  bad.interrupt_event = 9;
  printf("%d %d %x ", Async_Event_Initialize(&g), Async_Event_Initialize(&slow), Async_Event_Initialize(&bad));
  printf("%d %d\n", Async_Event_Generate(&g), Async_Event_Generate(&g));
  printf("ready\n"); fflush(stdout);
  while (g.completions == 0) Async_Event_Generate(0);
  printf("%d %d %d ", g.requests, g.completions, g.errors);
  Async_Event_Generate(&slow);
  while (slow.completions == 0) ;
  printf("%d %d %d ", slow.requests, slow.completions, slow.errors);
  printf("%d %d", Async_Event_Release(&g), g.handle == 0);
  Async_Event_Generate(&g);
  return 0;
})");
    EXPECT_EQ(preamble, "0 0 c00000bb 1 2\n") << "issued, then still under way; level 9 is none";
    const vme::Result ack = handler.acknowledge(4, vme::Width::D8);
    ASSERT_TRUE(ack.ok());
    EXPECT_EQ(ack.value, 0x42u);
    Io rest = rig.read(f, 4096);
    // Nobody acknowledges level 2: the generator withdraws it at its time-out.
    while (!chassis.bus().irq(2)) {
        rig.advance(0);
        std::this_thread::yield();
    }
    rig.advance(5000);
    drain_until(rest);
    EXPECT_FALSE(chassis.bus().irq(2));
    EXPECT_EQ(rest.text(), "2 1 0 1 1 1 0 1");
    EXPECT_EQ(finish(f), "");
    EXPECT_EQ(status.error, 89) << "a released generator's handle names nothing";
}

TEST_F(Events, StressInterruptAcknowledgedByAnotherBoard) {
    // The other board acknowledges level 7 as soon as it is asserted (on the
    // thread that raised it), so every wait for the acknowledge is short.
    vme::RemoteMaster handler(chassis.bus(), "handler");
    int acknowledged = 0;
    std::uint32_t last_vector = 0;
    auto subscription = chassis.bus().on_irq([&](int level, bool asserted) {
        if (!asserted || level != 7) return;
        const vme::Result r = handler.acknowledge(7, vme::Width::D8);
        if (r.ok()) {
            last_vector = r.value;
            ++acknowledged;
        }
    });
    const std::uint32_t before = control(backends::VC_SENT_ACK_COUNT, 7);
    const Ran r =
        run(std::string(kHeaders) + "int main() { printf(\"%d\", StressInterrupt(6000, 9, 300)); return 0; }");
    EXPECT_EQ(r.output, "0");
    EXPECT_EQ(acknowledged, 5000) << "cut to 5000, at level 7";
    EXPECT_EQ(last_vector, control(backends::VC_DEFAULT_VECTOR, 0) & 0xFF) << "the default status/ID";
    EXPECT_EQ(control(backends::VC_SENT_ACK_COUNT, 7) - before, 5000u);
    // Nobody acknowledges level 3: ten seconds later it is withdrawn.
    const Ran late = run(std::string(kHeaders) + "int main() { printf(\"%d\", StressInterrupt(2, 3, 5)); return 0; }");
    EXPECT_EQ(late.output, "-2");
    EXPECT_FALSE(chassis.bus().irq(3));
}

}  // namespace
}  // namespace tarnwick::programs::testing
