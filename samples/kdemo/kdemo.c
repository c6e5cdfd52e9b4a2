/* kdemo: the sample kernel client.  Loaded into tarnwickd, it proves that a
 * module inside the driver can use the bus without any program's help: it
 * maps a VME range, obtains offered local memory, registers an interrupt
 * routine for VME level 1, and runs a Kernel C program that raises that
 * interrupt; the load succeeds only when its routine saw the interrupt
 * exactly once.
 *
 * Built twice from this file: kdemo.so tells every failure on the daemon's
 * log, kdemo-quiet.so (KDEMO_QUIET) behaves the same without a word. */
#include <stdatomic.h>
#include <stdint.h>
#include <string.h>

#include "library/include/tarnwick_kernel_client.h"

#ifdef KDEMO_QUIET
#define SAY(...) ((void)0)
#else
#include <stdio.h>
#define SAY(...) say(__VA_ARGS__)
#endif

#define KDEMO_VECTOR 0x12

/* Everything kdemo keeps, cleared at each load. */
static struct {
    const struct tarnwick_kernel_services* services;
    tarnwick_handle map_handle, slave_handle, interrupt_handle, program_handle;
    uint8_t map_info[32];                    /* the mapped range's record: the window's system address first */
    struct tarnwick_slave_assignments slave; /* the offered memory: its system address first */
    uint64_t interrupt_object;
    atomic_uint interrupt_count;
} kd;

#ifndef KDEMO_QUIET
static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
#include <stdarg.h>
static void say(const char* format, ...) {
    char line[200];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    kd.services->debug_print(kd.services->context, line);
}
#endif

/* The interrupt routine: runs in the driver's interrupt routine, so it only
 * counts, and only the interrupt it raised itself. */
static void kernel_isr_handler(uint32_t iack_value, uint8_t bus_error_during_iack, void* context) {
    (void)context;
    if (iack_value == KDEMO_VECTOR && !bus_error_during_iack) atomic_fetch_add(&kd.interrupt_count, 1);
}

/* The one way kdemo talks to the driver: opens the device, names the
 * resource with its first write (the text and its terminating zero), then
 * moves `size` bytes of payload, written when `write` is set, else read. */
static tarnwick_status open_Tarnwick_File(tarnwick_handle* handle, const char* setup, uint32_t size, void* payload,
                                          int write) {
    const struct tarnwick_kernel_services* s = kd.services;
    uint32_t information = 0, moved = 0;
    tarnwick_status status = s->create(s->context, NULL, handle, &information);
    if (!TARNWICK_SUCCESS(status)) return status;
    if (information == TARNWICK_FILE_DOES_NOT_EXIST) status = TARNWICK_STATUS_DEVICE_NOT_READY;
    if (TARNWICK_SUCCESS(status)) status = s->write(s->context, *handle, setup, (uint32_t)strlen(setup) + 1, &moved);
    if (TARNWICK_SUCCESS(status) && size != 0 && payload != NULL) {
        status = write ? s->write(s->context, *handle, payload, size, &moved)
                       : s->read(s->context, *handle, payload, size, &moved);
        if (TARNWICK_SUCCESS(status) && moved != size) {
            SAY("Expected %ld bytes from Tarnwick, got %ld\n", (long)size, (long)moved);
            status = TARNWICK_STATUS_DEVICE_NOT_READY;
        }
    }
    if (!TARNWICK_SUCCESS(status)) {
        s->close(s->context, *handle);
        *handle = 0;
    }
    return status;
}

static void Cleanup_VME(void) {
    const struct tarnwick_kernel_services* s = kd.services;
    tarnwick_handle* handles[] = {&kd.program_handle, &kd.interrupt_handle, &kd.slave_handle, &kd.map_handle};
    for (unsigned i = 0; i < sizeof handles / sizeof handles[0]; ++i) {
        if (*handles[i] != 0) s->close(s->context, *handles[i]);
        *handles[i] = 0;
    }
}

/* Raises VME level 1 with status/ID 12h and answers 'Y' once the interrupt
 * was acknowledged and the driver's interrupt routine has handled it.  Its
 * own look at level 1 is registered after kdemo's routine, so when it has
 * seen the interrupt, kdemo's routine has been called.  The generator goes
 * only once its interrupt has finished. */
static const char kProgram[] =
    "#include <vmeints.h>\n"
    "#include <stdio.h>\n"
    "struct interrupt_generator gen;\n"
    "struct async_event_entry seen[1];\n"
    "struct async_event_queue q;\n"
    "struct async_event_spec level1;\n"
    "int main() {\n"
    "  int on = 0, i;\n"
    "  pass_lamp_on(&on);\n"
    "  pass_lamp_set(!on);\n"
    "  q.num_q_elements = 1; q.elements = seen;\n"
    "  level1.interrupt_event = ASYNC_VME_INT_1; level1.event_limit_1 = 0x12; level1.event_limit_2 = 0x12;\n"
    "  level1.queue = &q;\n"
    "  Connect_Async_Event(&level1);\n"
    "  gen.interrupt_event = ASYNC_VME_INT_1; gen.interrupt_info = 0x12; gen.timeout = 100000;\n"
    "  if (Async_Event_Initialize(&gen) == 0) {\n"
    "    Async_Event_Generate(&gen);\n"
    "    for (i = 0; i < 1000 && (gen.completions == 0 || seen[0].event_count == 0); i++) {\n"
    "      Async_Event_Generate(NULL);\n"
    "      delay(10000);\n"
    "    }\n"
    "    Async_Event_Release(&gen);\n"
    "  }\n"
    "  putchar(gen.completions == 1 && gen.errors == 0 && seen[0].event_count == 1 ? 'Y' : 'N');\n"
    "  fflush(stdout);\n"
    "  return 0;\n"
    "}\n";

static tarnwick_status load_sequence(void) {
    const struct tarnwick_kernel_services* s = kd.services;
    tarnwick_status status;
    uint32_t moved = 0;
    char result = 0;
    struct tarnwick_kernel_int_handler handler;

    status = open_Tarnwick_File(&kd.map_handle, "\\V\\sEa(0-100)t(2)rNwNp(rAwA)c(DC3MS)i(MS800)e(N)",
                                sizeof kd.map_info, kd.map_info, 0);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("TRNWDDK: Couldn't open the VME memory space: %xh\n", (unsigned)status);
        return status;
    }
    status =
        open_Tarnwick_File(&kd.slave_handle, "\\S\\sEcNcPp(A)t(N)a(#1000)uNuCuIe(N)", sizeof kd.slave, &kd.slave, 0);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("TRNWDDK: Couldn't open the local memory space: %xh\n", (unsigned)status);
        return status;
    }
    memset(&handler, 0, sizeof handler);
    handler.vme_level = 1;
    handler.signature = TARNWICK_KERNEL_INTERRUPT_SIGNATURE;
    handler.low_iack = 0;
    handler.high_iack = 0xff;
    handler.kernel_isr_handler = (uint64_t)(uintptr_t)&kernel_isr_handler;
    handler.manual_rearm = 0;
    status = open_Tarnwick_File(&kd.interrupt_handle, "\\I\\K", sizeof handler, &handler, 1);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("Couldn't open or enable VME interrupts %x\n", (unsigned)status);
        return status;
    }
    status = s->read(s->context, kd.interrupt_handle, &kd.interrupt_object, sizeof kd.interrupt_object, &moved);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("Couldn't read interrupt sync structure: %xh\n", (unsigned)status);
        return status;
    }
    if (moved != sizeof kd.interrupt_object) {
        SAY("Expected %ld bytes from Tarnwick, got %ld\n", (long)sizeof kd.interrupt_object, (long)moved);
        return TARNWICK_STATUS_DEVICE_NOT_READY;
    }
    status = open_Tarnwick_File(&kd.program_handle, "\\I\\C", (uint32_t)strlen(kProgram), (void*)kProgram, 1);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("Couldn't launch kernel Java program!");
        return status;
    }
    status = s->read(s->context, kd.program_handle, &result, 1, &moved);
    if (!TARNWICK_SUCCESS(status)) {
        SAY("Couldn't read kernel C Result: %xh\n", (unsigned)status);
        return status;
    }
    if (moved != 1) {
        SAY("Expected %ld bytes from Kernel C Tarnwick, got %ld\n", 1L, (long)moved);
        return TARNWICK_STATUS_DEVICE_NOT_READY;
    }
    if (result != 'Y') {
        SAY("Kernel Java program failed.");
        return TARNWICK_STATUS_DEVICE_NOT_READY;
    }
    if (atomic_load(&kd.interrupt_count) != 1) {
        SAY("Kernel Interrupt system failed.");
        return TARNWICK_STATUS_DEVICE_NOT_READY;
    }
    SAY("Tarnwick Kernel Driver Interface Validated.");
    return TARNWICK_STATUS_SUCCESS;
}

__attribute__((visibility("default"))) tarnwick_status tarnwick_client_load(
    const struct tarnwick_kernel_services* services, void** client) {
    tarnwick_status status;
    memset(&kd, 0, sizeof kd);
    if (services == NULL || services->size < sizeof *services) return TARNWICK_STATUS_INVALID_PARAMETER;
    kd.services = services;
    status = load_sequence();
    if (!TARNWICK_SUCCESS(status)) Cleanup_VME();
    *client = &kd;
    return status;
}

__attribute__((visibility("default"))) void tarnwick_client_unload(void* client) {
    (void)client;
    Cleanup_VME();
}
