/* The library's service program: one runs per selected chassis.  It reads
   one-letter commands (some followed by 32-bit little-endian arguments)
   from standard input and answers each with a frame on standard output:
   '#', the command letter, a status (0 done, 1 not available here), the
   payload's length in two bytes (low byte first), then the payload.  The
   first frame, '*', carries one byte: whether master cycles into this
   board's own slave windows can deadlock the bridge.

   TW_VME is defined when the chassis' Kernel C has the VME built-ins;
   without them every bus command answers "not available".  With them,
   the status and information commands answer "not available" when the
   chassis' driver cannot give what they ask for. */
#ifdef TW_VME
#include "realtime.h"
#include "vmeints.h"
#endif
#include "stdio.h"

#define PassLampTest 0
#define FailLampTest 1
#define PassLampSetOn 0x100
#define PassLampSetOff 0x200
#define FailLampSetOn 0x101
#define FailLampSetOff 0x201

void frame(int letter, int status, int length) {
    putchar('#');
    putchar(letter);
    putchar(status);
    putchar(length & 255);
    putchar(length >> 8);
}

void put32(int v) {
    putchar(v & 255);
    putchar((v >> 8) & 255);
    putchar((v >> 16) & 255);
    putchar((v >> 24) & 255);
}

void answer(int letter, int v) {
    frame(letter, 0, 4);
    put32(v);
    fflush(stdout);
}

void unavailable(int letter) {
    frame(letter, 1, 0);
    fflush(stdout);
}

int argument() {
    int v, i;
    v = 0;
    for (i = 0; i < 32; i += 8) v = v | ((getchar() & 255) << i);
    return v;
}

#ifdef TW_VME
int lamps(int request) {
    int on;
    on = 0;
    if (request == PassLampTest) {
        if (pass_lamp_on(&on) < 0) return -1;
        return on ? PassLampSetOn : PassLampSetOff;
    }
    if (request == FailLampTest) {
        if (fail_lamp_on(&on) < 0) return -1;
        return on ? FailLampSetOn : FailLampSetOff;
    }
    if (request == PassLampSetOn) return pass_lamp_set(1);
    if (request == PassLampSetOff) return pass_lamp_set(0);
    if (request == FailLampSetOn) return fail_lamp_set(1);
    if (request == FailLampSetOff) return fail_lamp_set(0);
    return -1;
}

/* One interrupt, waited for until it was acknowledged or timed out. */
int generate(int event, int information) {
    int g[7];
    int r;
    g[0] = event;
    g[1] = information;
    g[2] = 1000000;
    g[3] = 0;
    g[4] = 0;
    g[5] = 0;
    g[6] = 0;
    if (Async_Event_Initialize(g) < 0) return VME_INT_NOT_ACCEPTED;
    r = Async_Event_Generate(g);
    if (r >= 0) {
        while (g[4] == 0) {
            Async_Event_Generate(0);
            delay(100);
        }
        r = g[5] ? VME_INT_IACK_TIMEOUT : VME_INT_ACKED;
    }
    Async_Event_Release(g);
    return r;
}
#endif

int main() {
    int c, n, m, watch;
#ifdef TW_VME
    int words[2];
    char information[284];
#endif

    /* Asked before anything is written: a Kernel C without the built-in
       ends the program here, and the library sees it end with no output. */
    watch = 0;
#ifdef TW_VME
    if (vme_master_slave_bugcheck()) watch = 1;
#endif
    frame('*', 0, 1);
    putchar(watch);
    fflush(stdout);

    for (;;) {
        c = getchar();
        if (c <= 0 || c == 'Q') break;
        n = 0;
        m = 0;
        if (c == 'B' || c == 'C' || c == 'O' || c == 'G' || c == 'F' || c == 'I') n = argument();
        if (c == 'I') m = argument();
        if (c != 'A' && c != 'B' && c != 'C' && c != 'D' && c != 'L' && c != 'O' && c != 'U' && c != 'G' && c != 'F' &&
            c != 'E' && c != 'S' && c != 'I' && c != 'T')
            continue;
#ifdef TW_VME
        switch (c) {
            case 'A': answer(c, vme_slave_active()); break;
            case 'B': answer(c, vme_bus_locking(n)); break;
            case 'C': answer(c, lamps(n)); break;
            case 'L': answer(c, vme_bus_locking(1)); break;
            case 'U': answer(c, vme_bus_locking(2)); break;
            case 'O': answer(c, vme_system_controller(n)); break;
            case 'G': answer(c, vme_panelsysreset(n)); break;
            case 'F': answer(c, vme_localsysreset(n)); break;
            case 'E': answer(c, QueryVMEBusErrors()); break;
            case 'S': answer(c, vme_pulse_sysfail()); break;
            case 'I': answer(c, generate(n, m)); break;
            /* These two answer only what the driver filled: a failed status
               has no place in their payload. */
            case 'D':
                words[0] = 0;
                words[1] = 0;
                if (vme_system_status(words) < 0) {
                    unavailable(c);
                    break;
                }
                frame(c, 0, 8);
                put32(words[0]);
                put32(words[1]);
                fflush(stdout);
                break;
            case 'T':
                if (vme_system_information(information) < 0) {
                    unavailable(c);
                    break;
                }
                frame(c, 0, 284);
                fwrite(information, 1, 284, stdout);
                fflush(stdout);
                break;
        }
#else
        unavailable(c);
#endif
    }
    return 0;
}
