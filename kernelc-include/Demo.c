/* Demo.c - a tour of Kernel C inside the driver: the board, its lamps,
   priorities, a timer whose handler runs while the program waits, and a
   VME interrupt the board raises and handles itself.  It ends with a
   pass/fail summary and returns the number of failed checks. */
#include <checks.h>
#include <stdio.h>
#include <vmeints.h>

struct async_event_spec tick, level1;
struct async_event_entry seen[1];
struct async_event_queue q;
struct interrupt_generator gen;
int ticks;

void on_tick(struct async_event_spec* s, int* flag) {
    ticks++;
    printf("  tick %d at level %d\n", ticks, priority_get());
    if (ticks == 3) *flag = 0;
}

int main() {
    struct s_vme_system_information info;
    int on, flag, i;
    check(vme_system_information(&info) == 0, "the board's model record");
    printf("Board: %s %s rev %d, bridge %xh:%xh\n", info.vendor, info.model, info.revision, info.pci_vendor,
           info.pci_device);
    printf("System controller: %d, bus errors so far: %d\n", vme_system_controller(SYSCON_QUERY), QueryVMEBusErrors());
    on = 0;
    pass_lamp_on(&on);
    pass_lamp_set(!on);
    pass_lamp_set(on);

    printf("A timer every 10 ms, its handler at the bridge's level:\n");
    tick.interrupt_event = ASYNC_TIMER_WAKEUP;
    tick.event_limit_1 = 100000;
    tick.handler = on_tick;
    check(Connect_Async_Event(&tick) == 0, "the timer connects");
    flag = 1;
    Background_Processing(&flag, 0);
    check(ticks == 3, "three ticks ran the handler");
    Disconnect_Async_Event(&tick);

    printf("A VME interrupt on level 1, status/ID 12h, raised and handled here:\n");
    q.num_q_elements = 1;
    q.elements = seen;
    level1.interrupt_event = ASYNC_VME_INT_1;
    level1.event_limit_1 = 0x12;
    level1.event_limit_2 = 0x12;
    level1.queue = &q;
    check(Connect_Async_Event(&level1) == 0, "level 1 connects");
    gen.interrupt_event = ASYNC_VME_INT_1;
    gen.interrupt_info = 0x12;
    gen.timeout = 10000000;
    if (Async_Event_Initialize(&gen) == 0) {
        Async_Event_Generate(&gen);
        for (i = 0; i < 1000 && (gen.completions == 0 || seen[0].event_count == 0); i++) {
            Async_Event_Generate(NULL);
            delay(10000);
        }
        printf("  generated %d, acknowledged %d, seen %d with %xh\n", gen.requests, gen.completions - gen.errors,
               seen[0].event_count, seen[0].last_result);
        check(gen.completions == 1 && gen.errors == 0, "the interrupt was acknowledged");
        check(seen[0].event_count == 1 && seen[0].last_result == 0x12, "and handled with its status/ID");
        Async_Event_Release(&gen);
    } else {
        printf("  this board generates no VME interrupts\n");
    }
    return summary("Demo");
}
