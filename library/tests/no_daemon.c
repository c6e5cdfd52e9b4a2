/* Every call of the library without a daemon: each gives its failure value
   and nothing crashes.  A C program on the shared library, so the header is
   C and the library exports exactly what it declares.  The exit code is the
   number of calls that answered wrongly. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarnwick.h"

static int failures;

#define CHECK(expr)                                                    \
    do {                                                               \
        if (!(expr)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #expr); \
            ++failures;                                                \
        }                                                              \
    } while (0)

static int called;
static uint8_t f8(uintptr_t a, uintptr_t b) {
    (void)a;
    (void)b;
    ++called;
    return 1;
}
static uint16_t f16(uintptr_t a, uintptr_t b) {
    (void)a;
    (void)b;
    ++called;
    return 1;
}
static uint32_t f32(uintptr_t a, uintptr_t b) {
    (void)a;
    (void)b;
    ++called;
    return 1;
}
static uint64_t f64(uintptr_t a, uintptr_t b) {
    (void)a;
    (void)b;
    ++called;
    return 1;
}
static bool on_event(bool abnormal, uint16_t event, uint32_t n, uint32_t info, uint32_t lo, uint32_t hi,
                     uintptr_t user) {
    (void)abnormal;
    (void)event;
    (void)n;
    (void)info;
    (void)lo;
    (void)hi;
    (void)user;
    return false;
}

int main(void) {
    /* An empty directory as the local root, and no settings file. */
    char root[] = "/tmp/tw-no-daemon-XXXXXX";
    if (!mkdtemp(root)) return 100;
    setenv(TARNWICK_VDRIVE_ENV, root, 1);
    setenv(TARNWICK_REGISTRY_ENV, "/nonexistent/registry.reg", 1);

    char text[TARNWICK_CHASSIS_ROOT_MAX + 1] = "x";
    CHECK(!set_vme_chassis(NULL));
    CHECK(!set_vme_chassis("V:\\"));
    get_vme_chassis(text);
    CHECK(text[0] == '\0');
    get_vme_chassis(NULL);
    CHECK(!free_vme_chassis());

    int handle = 42;
    struct tarnwick_slave_assignments a;
    CHECK(Open_VME_Range_by_Name("V:\\M\\sEa(a000#100)t(2A)f(P)") == -1);
    CHECK(Map_VME_Range_by_Name("V:\\V\\sIa(5-6)t(1)", &handle) == NULL && handle == -1);
    handle = 42;
    CHECK(Offer_VME_Local_Memory_by_Name("V:\\S\\sEa(#100)", &handle, &a) == NULL && handle == -1);
    CHECK(tarnwick_close_range(-1) == -1);

    uint8_t b8[2];
    uint16_t b16[2];
    uint32_t b32[2];
    uint64_t b64[2];
    CHECK(Mapped_D8_Read_1(-1, 0) == 0xFF && errno == EBADF);
    CHECK(Mapped_D16_Read_1(-1, 0) == 0xFFFF);
    const int closed = open("/dev/null", O_RDONLY);
    close(closed);
    CHECK(Mapped_D16_Read_1(closed, 0) == 0xFFFF && errno == EBADF);
    CHECK(Mapped_D32_Read_1(-1, 0) == 0xFFFFFFFFu);
    CHECK(Mapped_D64_Read_1(-1, 0) == ~(uint64_t)0);
    CHECK(!Mapped_D8_Read_N(-1, 0, 2, b8) && !Mapped_D16_Read_N(-1, 0, 2, b16));
    CHECK(!Mapped_D32_Read_N(-1, 0, 2, b32) && !Mapped_D64_Read_N(-1, 0, 2, b64));
    CHECK(!Mapped_D8_Write_N(-1, 0, 2, b8) && !Mapped_D16_Write_N(-1, 0, 2, b16));
    CHECK(!Mapped_D32_Write_N(-1, 0, 2, b32) && !Mapped_D64_Write_N(-1, 0, 2, b64));
    struct tarnwick_block_move move = {TARNWICK_BLOCK_MOVE_READ, TARNWICK_BLOCK_MOVE_D8, 1, 0, (uintptr_t)b8};
    CHECK(Mapped_Pattern_Transfer(-1, &move, 1) == -1);

    CHECK(D8_Lock_VME_Bus_Then_Call(f8, 0, 0) == 0xFF && errno == ENOTCONN);
    CHECK(D16_Lock_VME_Bus_Then_Call(f16, 0, 0) == 0xFFFF);
    CHECK(D32_Lock_VME_Bus_Then_Call(f32, 0, 0) == 0xFFFFFFFFu);
    CHECK(D64_Lock_VME_Bus_Then_Call(f64, 0, 0) == ~(uint64_t)0);
    CHECK(called == 0);
    /* Without a chassis nothing can deadlock: the F forms just call. */
    CHECK(D8F_Lock_VME_Bus_Then_Call(f8, 0, 0) == 1 && D16F_Lock_VME_Bus_Then_Call(f16, 0, 0) == 1);
    CHECK(D32F_Lock_VME_Bus_Then_Call(f32, 0, 0) == 1 && D64F_Lock_VME_Bus_Then_Call(f64, 0, 0) == 1);
    CHECK(!VME_MasterSlaveDeadLock_Watch());
    CHECK(!VME_MasterSlaveDeadLock_Warning());

    CHECK(Run_Win32_Kernel_C_Program_By_String("main() { puts(\"x\"); }", 0) == -1 && errno == ENOTCONN);
    CHECK(Run_Win32_Kernel_C_Program_By_File("/nonexistent.c", 1) == -1);
    CHECK(Run_Std_Kernel_C_Program_By_String("main() { puts(\"x\"); }") == -1);
    CHECK(Run_Std_Kernel_C_Program_By_File("/nonexistent.c") == -1);

    struct s_vme_system_information info;
    uint32_t words[2];
    CHECK(Query_VME_Bus_Errors() == 0 && errno == ENOTCONN);
    CHECK(Pulse_VME_SysFail() == 0);
    CHECK(vme_bus_locking(0) == -1 && vme_bus_locking(1) == -1 && vme_bus_locking(2) == -1);
    CHECK(front_panel_lamps(PassLampTest) == -1);
    CHECK(vme_localsysreset(0) == 0 && vme_panelsysreset(0) == 0 && vme_system_controller(0) == 0);
    CHECK(get_vme_system_information(&info) == -1);
    CHECK(vme_system_status(words) == 1);

    CHECK(Open_Interrupts_And_Events_Handler("V:\\H\\I(2)", on_event, 0) == NULL);
    Close_Interrupts_and_Event_Handler(NULL);

    CHECK(Generate_VME_Interrupt(2, 0xab) == -2 && errno == ENOTCONN);
    CHECK(Generate_VME_Interrupt_KeySetup(1, 2, 0xac, 30000000) == -2);
    CHECK(Generate_VME_Interrupt_KeySetup(16, 2, 0xac, 30000000) == -2 && errno == EINVAL);
    CHECK(Generate_VME_Interrupt_ByKey(1) == -2 && Generate_VME_Interrupt_KeyStatus(1) == -2);

    rmdir(root);
    if (failures) fprintf(stderr, "%d calls answered wrongly\n", failures);
    return failures;
}
