/* RealTimeCheck.c - checks REALTIME.H: the priority levels, the
   performance counter, delays and a periodic timer.  It ends with a
   pass/fail summary and returns the number of failed checks. */
#include <checks.h>
#include <realtime.h>
#include <stdio.h>
#include <vmeints.h>

struct async_event_entry e[4];
struct async_event_queue q;
struct async_event_spec tick;

int main() {
    __int64 t0, t1;
    int flag, ticks;
    check(QueryTicksPerSecond() == TICKS_PER_SECOND, "the counter counts 100-ns units");
    check(priority_get() == NORMALPRI, "a program starts at priority 8");
    check(priority_set(ABOVETASKS) == NORMALPRI && priority_get() == ABOVETASKS, "raised above the tasks");
    check(priority_set(ABOVEVMEBUS) == ABOVETASKS && priority_get() == ABOVEVMEBUS, "raised to the bridge's level");
    check(priority_set(NORMALPRI) == NORMALPRI && priority_get() == NORMALPRI, "lowered back to 8");
    check(priority_set(HIGHTASKPRI) == NORMALPRI && priority_get() == HIGHTASKPRI, "another thread priority");
    check(priority_set(0) == HIGHTASKPRI && priority_get() == LOWESTPRI, "levels below 1 are 1");
    priority_set(NORMALPRI);
    t0 = QueryTickCount();
    t1 = delay(50 * TICKS_PER_MILLISECOND);
    check(t1 - t0 >= 50 * TICKS_PER_MILLISECOND, "a delay waits at least its time");
    ticks = TotalTimerTicks();
    q.num_q_elements = 4;
    q.elements = e;
    tick.interrupt_event = ASYNC_TIMER_WAKEUP;
    tick.event_limit_1 = 20 * TICKS_PER_MILLISECOND;
    tick.queue = &q;
    tick.end_flag = EVENT_END_BKG_PROC;
    check(Connect_Async_Event(&tick) == 0, "a periodic timer connects");
    flag = 1;
    Background_Processing(&flag, 0);
    flag = 1;
    Background_Processing(&flag, 0);
    check(q.next_index >= 2 && e[1].event_count == 2, "each expiry ends a Background_Processing");
    check(e[1].timestamp > e[0].timestamp && e[1].spec == (void*)&tick, "the entries in their order");
    check(Disconnect_Async_Event(&tick) == 0, "the timer disconnects");
    check(Disconnect_Async_Event(&tick) == 0xC000000D, "once");
    check(TotalTimerTicks() >= ticks + 2, "the driver counted the expiries");
    return summary("RealTimeCheck");
}
