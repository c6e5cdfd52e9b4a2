/* tarnwick_kernel_client.h: the interface between tarnwickd and a kernel
 * client, a shared object the daemon loads at its start and runs inside
 * the driver as a kernel-mode opener (tarnwickd --kernel-client PATH, or
 * the driver's registry value KernelClients, a list of paths).
 *
 * A kernel client opens resources by name through the services table and
 * reads and writes them as any client does, with what only kernel-mode
 * openers get: system-space addresses in the records of mapped and slave
 * files, permission K and slave option K, and "\I\K" files that register
 * routines the driver's interrupt routine calls directly (struct
 * tarnwick_kernel_int_handler in tarnwick.h).
 *
 * The module exports (C linkage, default visibility)
 *
 *   tarnwick_status tarnwick_client_load(const struct tarnwick_kernel_services *services,
 *                                        void **client);
 *   void tarnwick_client_unload(void *client);
 *
 * load runs once, after the driver is ready; a failure status unloads the
 * module again.  unload runs before the driver stops; whatever the client
 * left open is closed after it, so that none of its interrupt routines is
 * called once the module is gone.  The services table stays valid from
 * load to the end of unload.
 *
 * A module file is loaded only when it is a regular file owned by root or
 * by the user tarnwickd runs as, and neither it nor its directory can be
 * written by other users.
 */
#ifndef TARNWICK_KERNEL_CLIENT_H
#define TARNWICK_KERNEL_CLIENT_H

#include <stdint.h>

#include "tarnwick.h"

#ifdef __cplusplus
extern "C" {
#endif

/* NT status values; negative ones are failures. */
typedef int32_t tarnwick_status;
#define TARNWICK_SUCCESS(status) ((tarnwick_status)(status) >= 0)
#define TARNWICK_STATUS_SUCCESS ((tarnwick_status)0x00000000)
#define TARNWICK_STATUS_INVALID_HANDLE ((tarnwick_status)0xC0000008)
#define TARNWICK_STATUS_INVALID_PARAMETER ((tarnwick_status)0xC000000D)
#define TARNWICK_STATUS_NO_SUCH_FILE ((tarnwick_status)0xC000000F)
#define TARNWICK_STATUS_DEVICE_NOT_READY ((tarnwick_status)0xC00000A3)

/* An open file of the client; 0 names none. */
typedef uint64_t tarnwick_handle;

/* What create reports in *information: the file was opened, or the object
 * does not exist. */
#define TARNWICK_FILE_OPENED 1u
#define TARNWICK_FILE_DOES_NOT_EXIST 5u

#define TARNWICK_KERNEL_SERVICES_VERSION 1u

struct tarnwick_kernel_services {
    uint32_t size; /* sizeof(struct tarnwick_kernel_services) */
    uint32_t version;
    void* context; /* the first argument of every call */
    /* Opens the driver's device: with a NULL or empty name a device file,
     * whose first write names the resource (1 to 98 bytes; a refused name
     * fails that write with TARNWICK_STATUS_INVALID_PARAMETER), else the
     * resource named (TARNWICK_STATUS_NO_SUCH_FILE when it is refused).
     * Files are synchronous: reads and writes wait for their completion and
     * move on from the file's position. */
    tarnwick_status (*create)(void* context, const char* name, tarnwick_handle* handle, uint32_t* information);
    tarnwick_status (*read)(void* context, tarnwick_handle handle, void* buffer, uint32_t length,
                            uint32_t* transferred);
    tarnwick_status (*write)(void* context, tarnwick_handle handle, const void* buffer, uint32_t length,
                             uint32_t* transferred);
    tarnwick_status (*close)(void* context, tarnwick_handle handle);
    /* Runs routine(routine_context) synchronised with the driver's interrupt
     * routine; `interrupt` is what a read of 8 bytes of a "\I\K" file gave. */
    tarnwick_status (*synchronize)(void* context, uint64_t interrupt, void (*routine)(void*), void* routine_context);
    /* A line for the daemon's log (the kernel debugger's DbgPrint). */
    void (*debug_print)(void* context, const char* text);
};

#define TARNWICK_CLIENT_LOAD "tarnwick_client_load"
#define TARNWICK_CLIENT_UNLOAD "tarnwick_client_unload"
typedef tarnwick_status (*tarnwick_client_load_fn)(const struct tarnwick_kernel_services* services, void** client);
typedef void (*tarnwick_client_unload_fn)(void* client);

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_KERNEL_CLIENT_H */
