/* testtarnwick: the console checkout of the Tarnwick library.  It reaches
   the VME bus every way the library offers (a mapped window, file I/O,
   offered memory, Kernel C programs, interrupts both ways, the bus and
   board functions), prints what it finds and exits with the number of
   errors.  Functions the chassis cannot offer (its Kernel C lacks the VME
   built-ins: errno ENOSYS) are reported as such and not counted. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "tarnwick.h"

static int errors;

/* Filled by the interrupt function. */
static struct {
    long calls;
    long timeouts;
    int level;
    long count;
    long vector;
    uint64_t timestamp;
} irq_stats;

static void section(const char* title) {
    printf("Errors so far: %d\n\n", errors);
    printf("*************************************************************************\n");
    printf("%s\n", title);
    fflush(stdout);
}

static double now_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int not_available(void) { return errno == ENOSYS; }

static uint8_t byte_at(uintptr_t address, uintptr_t unused) {
    (void)unused;
    return *(volatile uint8_t*)address;
}

/* A failed lock is an error where the chassis offers bus locking. */
static void bus_not_locked(void) {
    printf("The VME bus couldn't be locked: %s\n", strerror(errno));
    if (!not_available()) ++errors;
}

static void open_failed(void) {
    printf("Tarnwick is either not running or couldn't allocate the desired resource.\n");
    printf("Windows Error Code : %lx\n", (unsigned long)errno);
    ++errors;
}

static void mapped_memory(void) {
    section("Checkout: Presenting VME memory as a 'C' array in a process.");
    int handle = TARNWICK_INVALID_HANDLE;
    volatile uint8_t* p = Map_VME_Range_by_Name("V:\\V\\sIa(5-6)t(1)rNwNp(rAwA)c(DC3MS)i(D800)e(N)", &handle);
    if (p) {
        printf("Offset 5 is %x, 6 is %x.\n", p[0], p[1]);
        uint8_t locked = D8_Lock_VME_Bus_Then_Call(byte_at, (uintptr_t)p, 0);
        if (errno == 0)
            printf("Offset 5 while bus locked is %x.\n", locked);
        else
            bus_not_locked();
        locked = D8F_Lock_VME_Bus_Then_Call(byte_at, (uintptr_t)p, 0);
        if (errno == 0)
            printf("Offset 5 while bus is locked if need be is %x.\n", locked);
        else
            bus_not_locked();
        if (tarnwick_close_range(handle) != 0) ++errors;
    } else if (handle == TARNWICK_INVALID_HANDLE) {
        open_failed();
    } else {
        printf("This processor doesn't support native D8 cycles with ordinary pointers, using DLL..\n");
        const uint8_t five = Mapped_D8_Read_1(handle, 0);
        const uint8_t six = Mapped_D8_Read_1(handle, 1);
        printf("Offset 5 is %x, 6 is %x.\n", five, six);
        if (tarnwick_close_range(handle) != 0) ++errors;
    }
}

static void file_io(void) {
    section("Checkout VME access via file I/O");
    const int fd = Open_VME_Range_by_Name("V:\\M\\sEa(a000#100)t(2A)rNwNp(rTwT)c(DC3MS)i(MS800)f(P)e(N)");
    if (fd < 0) {
        open_failed();
        return;
    }
    char text[82] = {0};
    if (lseek(fd, 81, SEEK_SET) != 81) {
        ++errors;
    } else if (read(fd, text, 81) != 81) {
        printf("System Error\n");
        ++errors;
    } else {
        printf("Tarnwick pretty printed range:\n%s\n", text);
    }
    close(fd);
}

static void offered_memory(void) {
    section("Checkout: Offer local memory to VME, then access it as an array");
    int handle = TARNWICK_INVALID_HANDLE;
    struct tarnwick_slave_assignments where;
    volatile uint32_t* memory =
        Offer_VME_Local_Memory_by_Name("V:\\S\\sEcNcPp(A)t(N)a(#100)uNuCuIe(N)", &handle, &where);
    if (!memory) {
        /* Never written through: there is no memory behind a null offer. */
        if (handle == TARNWICK_INVALID_HANDLE) {
            open_failed();
        } else {
            printf("The offered memory couldn't be mapped into this process: %s\n", strerror(errno));
            ++errors;
            tarnwick_close_range(handle);
        }
        return;
    }
    memory[2] = 0x01010101u;
    printf("If not via network: VME Offset %lx is now %lx\n", (unsigned long)(where.vme_user_offset + 8),
           (unsigned long)memory[2]);
    uint32_t back = 0;
    if (lseek(handle, 8, SEEK_SET) != 8 || read(handle, &back, 4) != 4) {
        printf("System Read Error\n");
        ++errors;
    } else if (back != memory[2]) {
        printf("Tarnwick Data Error.\n");
        ++errors;
    } else {
        printf("OK File & Array method matched\n");
    }
    tarnwick_close_range(handle);
}

/* Reads up to n bytes, as many reads as it takes. */
static ssize_t read_some(int fd, char* into, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, into + got, n - got);
        if (r < 0) return got ? (ssize_t)got : -1;
        if (r == 0) break;
        got += (size_t)r;
    }
    return (ssize_t)got;
}

static int kernel_c_programs(void) {
    section("Checkout running a C program by unix style file calls");
    char hello[13] = {0};
    int ok = 1;
    const int std_fd = Run_Std_Kernel_C_Program_By_String("main()\n{\n    puts(\"Hello \");\n}\n");
    if (std_fd < 0) {
        printf("Couldn't run the Std C program\n");
        ok = 0;
    } else {
        const ssize_t n = read_some(std_fd, hello, 6);
        if (n != 6) {
            printf("Incorrect Std character count (was %d, should be 6) handle %d, errno %d\n", (int)n, std_fd, errno);
            perror("Read:");
            ok = 0;
        }
        close(std_fd);
    }
    const int win32_fd = Run_Win32_Kernel_C_Program_By_String("main()\n{\n    puts(\"World!\");\n}\n", 0);
    if (win32_fd < 0) {
        printf("Couldn't run the Win32 C program\n");
        ok = 0;
    } else {
        const ssize_t n = read_some(win32_fd, hello + 6, 6);
        if (n != 6) {
            printf("Incorrect Win32 character count (was %d, should be 6)\n", (int)n);
            ok = 0;
        }
        close(win32_fd);
    }
    if (ok && strcmp(hello, "Hello World!") == 0) {
        printf("Realtime Kernel Java 'C' program checkout passed.\n\n");
        return 1;
    }
    printf("Incorrect data returned from C programs\n");
    ++errors;
    return 0;
}

/* The Kernel C side of the interrupt checkout: the driver's stress loop on
   level 2, then 5000 interrupts through a generator. */
static const char stress_program[] =
    "#include \"stdio.h\"\n"
    "struct entry { int event_count; int error_count; __int64 timestamp; int event_spec; int last_result; };\n"
    "struct queue { int num_q_elements; struct entry *elements; struct entry *last; int next; };\n"
    "struct event_spec { int interrupt_event; int event_limit_2; __int64 event_limit_1; struct queue *queue;\n"
    "              int user; int handler; int end_flag; };\n"
    "struct generator { int source; int interrupt_info; int timeout; int requests; int completions;\n"
    "                   int errors; int handle; };\n"
    "struct entry one;\n"
    "struct queue q;\n"
    "struct event_spec level2;\n"
    "struct generator gen;\n"
    "main()\n"
    "{\n"
    "    __int64 start, ticks;\n"
    "    int r, i, done;\n"
    "    q.num_q_elements = 1;\n"
    "    q.elements = &one;\n"
    "    level2.interrupt_event = 2;\n"
    "    level2.event_limit_2 = 255;\n"
    "    level2.event_limit_1 = 0;\n"
    "    level2.queue = &q;\n"
    "    Connect_Async_Event(&level2);\n"
    "    priority_set(32);\n"
    "    start = QueryTickCount();\n"
    "    r = StressInterrupt(5000, 2, 32);\n"
    "    ticks = QueryTickCount() - start;\n"
    "    priority_set(8);\n"
    "    if (ticks < 1) ticks = 1;\n"
    "    if (r == 0)\n"
    "        printf(\"Interrupt Kernel Driver Stress test:\\r\\n  Generated & serviced %d interrupts, rate = "
    "%d/second.\\r\\n\", 5000, (int)(5000 * QueryTicksPerSecond() / ticks));\n"
    "    else\n"
    "        printf(\"Interrupt Stress Test Timeout Error!\\r\\n\");\n"
    "    gen.source = 2;\n"
    "    gen.interrupt_info = 12;\n"
    "    gen.timeout = 5000;\n"
    "    Async_Event_Initialize(&gen);\n"
    "    done = 0;\n"
    "    start = QueryTickCount();\n"
    "    for (i = 0; i < 5000; i++) {\n"
    "        r = Async_Event_Generate(&gen);\n"
    "        while (r > 0) r = Async_Event_Generate(0);\n"
    "        if (r < 0) {\n"
    "            printf(\"Error %d index %d in Kernel 'C' Java routine execution.\\r\\n\", r, i);\n"
    "            break;\n"
    "        }\n"
    "        done++;\n"
    "    }\n"
    "    ticks = QueryTickCount() - start;\n"
    "    if (ticks < 1) ticks = 1;\n"
    "    Async_Event_Release(&gen);\n"
    "    Disconnect_Async_Event(&level2);\n"
    "    printf(\"Kernel 'C' Java Generated & Serviced %ld interrupts, %ld per second.\\r\\n\", done,\n"
    "           (int)(done * QueryTicksPerSecond() / ticks));\n"
    "}\n";

static bool on_interrupt(bool abnormal, uint16_t event, uint32_t count, uint32_t information, uint32_t low,
                         uint32_t high, uintptr_t user) {
    (void)user;
    ++irq_stats.calls;
    if (abnormal) {
        ++irq_stats.timeouts;
        ++errors;
    }
    if (event != 2) ++errors;
    irq_stats.level = event;
    irq_stats.count = (long)count;
    irq_stats.vector = (long)information;
    irq_stats.timestamp = (uint64_t)high << 32 | low;
    return true;
}

static void explain(int32_t result) {
    switch (result) {
        case 0: printf("Interrupt sent and acknowledged\n"); break;
        case 1: printf("Interrupt waiting to be sent when cancelled.\n"); break;
        case 2: printf("Interrupt sent, but waiting for acknowledge.\n"); break;
        case -2: printf("System not able to send VME interrupts.\n"); break;
        case -1: printf("Interrupt sent, timed out waiting for iack.\n"); break;
        default: printf("Unexplained error\n"); ++errors;
    }
}

static void interrupts(void) {
    section("Generating/Handling interrupts in Kernel 'C' Java program");
    const int fd = Run_Std_Kernel_C_Program_By_String(stress_program);
    if (fd >= 0) {
        char result[400] = {0};
        if (read_some(fd, result, sizeof result - 1) < 0)
            perror("Error checking interrupt stress performance: ");
        else
            printf("Kernel 'C' result: \n%s\n", result);
        close(fd);
    }

    printf("Setting up to service VME interrupts on level 2\n");
    struct tarnwick_event_handler* handler =
        Open_Interrupts_And_Events_Handler("V:\\H\\I(2)L(0)H(255)T(100000000)R", on_interrupt, 0);
    if (!handler) {
        printf("Couldn't open the user mode interrupt service system file\n");
        ++errors;
        return;
    }
    printf("Generating 1  VME interrupt level 2, vector 0xab, waiting 100ms for iack.\n");
    explain(Generate_VME_Interrupt(2, 0xab));

    printf("User mode .DLL Interrupt generation/handling test, 5000 interrupts on VME 2\n\n");
    const double start = now_seconds();
    int generated = 0;
    if (Generate_VME_Interrupt_KeySetup(1, 2, 0xac, 30000000) == 0) {
        for (int i = 0; i < 4999; ++i) {
            int32_t state = Generate_VME_Interrupt_ByKey(1);
            /* The generation ends at its 3-second time-out; the wait ends
               a second after that in any case. */
            const double give_up = now_seconds() + 4;
            while ((state == 1 || state == 2) && now_seconds() < give_up) state = Generate_VME_Interrupt_KeyStatus(1);
            if (state == 0) {
                ++generated;
                continue;
            }
            explain(state);
            break;
        }
    }
    double seconds = now_seconds() - start;
    if (seconds < 0.001) seconds = 0.001;
    printf("Generated and serviced %d interrupts at a rate of %d/sec\n", generated, (int)(generated / seconds));

    sleep(3);
    Close_Interrupts_and_Event_Handler(handler);
    printf("The user program interrupt service routine was called %ld times.\n", irq_stats.calls);
    printf("The kernel level interrupt was serviced %ld times.\n", irq_stats.count);
    printf("The interrupt service routine timed out %ld times.\n", irq_stats.timeouts);
    printf("The last VME interrupt level it detected was %d\n", irq_stats.level);
    printf("The last vector retrieved was %ld.\nThe last system timestamp was %" PRIu64 "\n", irq_stats.vector,
           irq_stats.timestamp);
}

static const char* does(bool yes) { return yes ? "does" : "does not"; }
static const char* is(bool yes) { return yes ? "is" : "is not"; }

static void status_calls(void) {
    section("Checkout of Tarnwick functional .DLL and status calls:");
    printf("This system in general %s need special simultaneous\nVME master/slave handling\n",
           does(VME_MasterSlaveDeadLock_Watch()));
    printf("This system AT THIS MOMENT %s need special simultaneous\nVME master/slave handling\n",
           does(VME_MasterSlaveDeadLock_Warning()));
    const int32_t bus_errors = Query_VME_Bus_Errors();
    if (not_available())
        printf("Bus error counts are not available on this chassis.\n");
    else
        printf("This system has generated a total of %ld VME bus errors so far.\n", (long)bus_errors);
    printf("Pulsing Sysfail for 250 milliseconds...");
    fflush(stdout);
    Pulse_VME_SysFail();
    printf("Done pulsing Sysfail for 250 milliseconds...\n");

    const int32_t locks = vme_bus_locking(0);
    if (locks < 0 && not_available()) {
        printf("\nVME bus locking is not available on this chassis.\n");
    } else if (locks < 0) {
        printf("\nVME Bus lock request failed.\n");
        ++errors;
    } else {
        printf("\nCurrently the VME bus is locked by %d threads overall.\n", locks);
        if (vme_bus_locking(1) > locks) {
            printf("VME Bus Locked to the current (local or remote) chassis.\n");
        } else {
            printf("VME Bus lock request failed.\n");
            ++errors;
        }
        if (vme_bus_locking(2) == locks) {
            printf("VME Bus Released.\n");
        } else {
            printf("VME Bus Release Buslock request failed.\n");
            ++errors;
        }
    }
    printf("The front panel pass lamp status is: %d\n", front_panel_lamps(PassLampTest));
    printf("The front panel fail lamp status is: %d\n", front_panel_lamps(FailLampTest));

    char root[TARNWICK_CHASSIS_ROOT_MAX + 1];
    get_vme_chassis(root);
    printf("The currently active chassis is %s\n", root[0] ? root : "Local chassis");
    struct s_vme_system_information information;
    if (get_vme_system_information(&information) == TARNWICK_SYSTEM_INFORMATION_SIZE)
        printf("The current chassis is made by %s model %s number %d.\n", information.vendor, information.model,
               information.revision);
    else
        printf("The current chassis' system information is not available (%s).\n", strerror(errno));
    printf("The current chassis %s the system controller\n", is(vme_system_controller(0) == 1));

    uint32_t words[2];
    if (vme_system_status(words) != 0) {
        printf("Couldn't read the system status\n");
        if (!not_available()) ++errors;
        return;
    }
    printf("Checking all threads for interrupt service enablement on the current chassis:\n");
    for (int level = 1; level <= 7; ++level)
        printf("Servicing VME interrupt %d %s enabled\n", level, is(words[0] >> level & 1));
    printf("Servicing ACFail interrupt %s enabled\n", is(words[0] >> 15 & 1));
    printf("Servicing SysFail interrupt %s enabled\n", is(words[0] >> 14 & 1));
    printf("Servicing Switch Press interrupt %s enabled\n", is(words[0] >> 13 & 1));
    printf("Servicing Bus Error interrupt %s enabled\n", is(words[0] >> 12 & 1));
    printf("ACFail %s now asserted\n", is(words[1] >> 15 & 1));
    printf("SysFail %s now asserted\n", is(words[1] >> 14 & 1));
}

int main(void) {
    printf("Tarnwick Console I/O Oriented Programming Example.\n");
    printf("For easier viewing, run 'testtarnwick | more'\n");
    printf("The current chassis %s the system controller\n", is(vme_system_controller(0) == 1));
    mapped_memory();
    file_io();
    offered_memory();
    if (kernel_c_programs()) interrupts();
    status_calls();
    printf("\nEnd of Tarnwick DLL checkout: %d errors.\n", errors);
    return errors;
}
