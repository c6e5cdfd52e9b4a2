/* tarnwick.h: the public interface of Tarnwick for programs.
 *
 * Programs reach the VME bus through files: resource names opened on the
 * V drive mount, and the main device node.  The device controls below are
 * issued with ioctl() on those files.  Each number encodes its direction and
 * the size of its argument, so the FUSE mount copies exactly that many bytes
 * in, out, or both; the argument is a pointer to the structure named.
 *
 * All multi-byte fields are little-endian.
 */
#ifndef TARNWICK_H
#define TARNWICK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ioctl type byte of every Tarnwick device control. */
#define TARNWICK_IOC_MAGIC 'V'

/* Largest number of status-string bytes one status read returns. */
#define TARNWICK_STATUS_READ_MAX 4092u
/* Size of a service request and of a service reply. */
#define TARNWICK_SERVICE_REQUEST_SIZE 1048u
#define TARNWICK_SERVICE_REPLY_SIZE 1044u

/* Status strings of the main device.  In: `length`, how many bytes the caller
 * wants (at most TARNWICK_STATUS_READ_MAX; 0 asks for none).  Out: `data`
 * holds the bytes copied from the driver's status ring and the ioctl returns
 * their number.  Each status string is an 8-byte header followed by its
 * text; a caller may read the header and the text in separate calls. */
struct tarnwick_status_read {
    uint32_t length;
    uint8_t data[TARNWICK_STATUS_READ_MAX];
};

/* Waits (the ioctl stays pending) until the driver hands out a service
 * request, then fills the 1048 bytes with it.  Main device only; only the
 * user the service runs as is answered. */
struct tarnwick_service_request {
    uint8_t bytes[TARNWICK_SERVICE_REQUEST_SIZE];
};

/* Delivers the reply to a service request (cookie and sequence number in
 * bytes 0-7, copied from the request).  Main device only. */
struct tarnwick_service_reply {
    uint8_t bytes[TARNWICK_SERVICE_REPLY_SIZE];
};

/* Bank switch of a mapped resource file opened on the V drive.  In:
 * `bank`, the 64 KB bank to show.  Out: the mapping information record:
 * the window base, two further values of the mapping and the bank number. */
struct tarnwick_bank_select {
    uint32_t bank;
    uint32_t info[4];
};

/* The mapping record of a mapped file on Linux: a read of 32 bytes
 * or more at offset 0 returns it, and so does the wide bank select.  Every
 * field is little-endian.  `caller_address` is 0 from the driver: the library
 * maps the memory itself and reports the address in struct tarnwick_mapping.
 * `token` names the memory for the daemon's mapping socket; it is valid only
 * for the process that opened the file, and a bank switch replaces it. */
struct tarnwick_map_record {
    uint64_t caller_address;
    uint64_t system_address;
    uint32_t data_width; /* widest data cycle of the bridge, in bytes */
    uint32_t bank;       /* current bank, in 64 KB units */
    uint64_t token;
};
#define TARNWICK_MAP_RECORD_SIZE 32u

/* Bank switch returning the whole Linux mapping record.  In: `bank`.  Out:
 * `record` (the new token included); `reserved` comes back 0. */
struct tarnwick_bank_select_wide {
    uint32_t bank;
    uint32_t reserved;
    struct tarnwick_map_record record;
};

/* Block moves on Linux: a write to a mapped file that starts with the
 * 8-byte header "TWBM" + u32 element size (24), followed by elements of this
 * layout (little-endian).  Writes without the header keep the 20-byte
 * elements with 32-bit buffer addresses. */
#define TARNWICK_BLOCK_MOVE_MAGIC "TWBM"
#define TARNWICK_BLOCK_MOVE_HEADER_SIZE 8u
#define TARNWICK_BLOCK_MOVE_ELEMENT_SIZE 24u
#define TARNWICK_BLOCK_MOVE_READ 0u /* VME into the buffer; other values write the buffer to VME */
#define TARNWICK_BLOCK_MOVE_WRITE 1u
#define TARNWICK_BLOCK_MOVE_D8 0u /* element size: 1 << size bytes */
#define TARNWICK_BLOCK_MOVE_D16 1u
#define TARNWICK_BLOCK_MOVE_D32 2u
#define TARNWICK_BLOCK_MOVE_D64 3u
struct tarnwick_block_move {
    uint32_t direction;
    uint32_t size;
    uint32_t count;  /* elements */
    uint32_t offset; /* of the first element inside the window */
    uint64_t buffer; /* address of the caller's buffer */
};

#define TARNWICK_IOCTL_STATUS_READ _IOWR(TARNWICK_IOC_MAGIC, 0x00, struct tarnwick_status_read)
#define TARNWICK_IOCTL_BANK_SELECT _IOWR(TARNWICK_IOC_MAGIC, 0x01, struct tarnwick_bank_select)
#define TARNWICK_IOCTL_SERVICE_WAIT _IOR(TARNWICK_IOC_MAGIC, 0x02, struct tarnwick_service_request)
#define TARNWICK_IOCTL_SERVICE_REPLY _IOW(TARNWICK_IOC_MAGIC, 0x03, struct tarnwick_service_reply)
#define TARNWICK_IOCTL_BANK_SELECT_WIDE _IOWR(TARNWICK_IOC_MAGIC, 0x04, struct tarnwick_bank_select_wide)

/* The driver's own codes of these controls. */
#define TARNWICK_CONTROL_STATUS_STRINGS 0x80002000u
#define TARNWICK_CONTROL_BANK_SELECT 0x80002004u
#define TARNWICK_CONTROL_SERVICE 0x80002008u

/* ---- Mapping a mapped or slave file's memory into this process ----
 *
 * The daemon hands the memory's pages over its mapping socket to the process
 * that opened the file (checked by the credentials of every request); these
 * calls ask for them and map them side by side.  The socket's path comes
 * from the environment variable TARNWICK_MAP_SOCKET (not in set-user-ID or
 * set-group-ID programs) when it is set, else from the file itself (every
 * file of a V drive names the socket of the daemon that serves it in its
 * extended attribute TARNWICK_MAP_SOCKET_ATTRIBUTE), else
 * TARNWICK_MAP_SOCKET_DEFAULT; the _at variants take it explicitly.  Every
 * call returns 0 or a negative errno value, and a failed call leaves nothing
 * mapped or open behind. */
#if defined(__GNUC__)
#define TARNWICK_API __attribute__((visibility("default")))
#else
#define TARNWICK_API
#endif

#define TARNWICK_MAP_SOCKET_ENV "TARNWICK_MAP_SOCKET"
#define TARNWICK_MAP_SOCKET_DEFAULT "/run/tarnwick/map.sock"
#define TARNWICK_MAP_SOCKET_ATTRIBUTE "user.tarnwick.map_socket"

/* Filled by the calls below; start from a zeroed one. */
struct tarnwick_mapping {
    void* address;           /* first byte of the window or slave memory */
    uint64_t length;         /* bytes at `address` */
    uint64_t system_address; /* from the mapping record */
    uint32_t data_width;     /* widest data cycle of the bridge, in bytes */
    uint32_t bank;           /* current bank, in 64 KB units */
    uint32_t read_only;      /* 1: mapped without write access */
    uint32_t reserved_;
    void* view_base_; /* the page-aligned view (for tarnwick_unmap) */
    uint64_t view_length_;
};

/* Maps the window of an open mapped file (V directory), reading its 32-byte
 * record at offset 0.  -EINVAL: the file gave no such record; -ENXIO: the
 * file carries no grant (its record has no token); -EACCES: the daemon
 * refused (a token of another process, or one that a close or bank switch
 * revoked); -EPROTO: the daemon's answer was malformed.  Slave files have
 * their own record: use tarnwick_map_slave_file. */
TARNWICK_API int tarnwick_map_file(int file_fd, struct tarnwick_mapping* out);
TARNWICK_API int tarnwick_map_file_at(int file_fd, const char* socket_path, struct tarnwick_mapping* out);

/* slave_memory_assignments in the Linux layout: what the first read of 40
 * bytes of a slave file (S directory) returns, little-endian.  Later reads of
 * a slave file move the offered memory instead. */
struct tarnwick_slave_assignments {
    uint64_t virtual_base_address; /* 0 for a program: it maps the memory itself */
    uint64_t vme_user_offset;      /* VME address of the first offered byte */
    uint64_t vme_low;              /* the window's first and last VME addresses */
    uint64_t vme_high;
    uint64_t caller_mapping; /* the grant's token (0: none) */
};
#define TARNWICK_SLAVE_ASSIGNMENTS_SIZE 40u

/* kernel_int_handler in the Linux layout: the record a kernel client (a
 * module inside tarnwickd, see tarnwick_kernel_client.h) writes to a "\I\K"
 * file to have its routine called from the driver's interrupt routine for
 * every occurrence of an event source whose status/ID lies in
 * [low_iack, high_iack] (compared unsigned).  Little-endian, 40 bytes; a
 * write of 32 bytes leaves manual_rearm 0.  The routine runs at the device
 * level holding the interrupt lock: it must be short and must not wait.
 * The 28-byte layout with 32-bit pointers is refused. */
#define TARNWICK_KERNEL_INTERRUPT_SIGNATURE 0x5449484Bu
#define TARNWICK_KERNEL_INT_HANDLER_SIZE 40u
typedef void (*tarnwick_kernel_isr)(uint32_t iack_value, uint8_t bus_error_during_iack, void* context);
struct tarnwick_kernel_int_handler {
    int32_t vme_level;  /* event source, 1-7 the VME interrupt levels */
    uint32_t signature; /* TARNWICK_KERNEL_INTERRUPT_SIGNATURE */
    uint32_t low_iack;
    int32_t high_iack;
    uint64_t context;            /* a pointer, passed back to the routine */
    uint64_t kernel_isr_handler; /* a tarnwick_kernel_isr */
    uint8_t manual_rearm;        /* 0 keep the source enabled; else disable it at each
                                    occurrence until rearmed; 2 the driver rearms it
                                    after the routine */
    uint8_t reserved_[7];
};

/* Maps the offered memory of an open slave file.  It makes the file's first
 * read (40 bytes at offset 0), so call it before any other read of the file;
 * `assignments` (may be NULL) receives the record whenever it was read, even
 * if mapping then fails.  Errors as tarnwick_map_file. */
TARNWICK_API int tarnwick_map_slave_file(int file_fd, struct tarnwick_slave_assignments* assignments,
                                         struct tarnwick_mapping* out);
TARNWICK_API int tarnwick_map_slave_file_at(int file_fd, const char* socket_path,
                                            struct tarnwick_slave_assignments* assignments,
                                            struct tarnwick_mapping* out);

/* Maps the memory a token from a record the program read itself names. */
TARNWICK_API int tarnwick_map_token(uint64_t token, struct tarnwick_mapping* out);
TARNWICK_API int tarnwick_map_token_at(uint64_t token, const char* socket_path, struct tarnwick_mapping* out);

/* Unmaps and clears a mapping (one that is already clear is left alone). */
TARNWICK_API int tarnwick_unmap(struct tarnwick_mapping* mapping);

/* Switches a mapped file to `bank` and moves `inout` to the new view (named
 * apart from struct tarnwick_bank_select, which C++ would otherwise hide).  When
 * the switch itself fails, `inout` is unchanged; when the switch succeeded but
 * the new view could not be mapped, the old view is unmapped and `inout`
 * cleared, since it no longer shows the file's bank. */
TARNWICK_API int tarnwick_select_bank(int file_fd, uint32_t bank, struct tarnwick_mapping* inout);
TARNWICK_API int tarnwick_select_bank_at(int file_fd, uint32_t bank, const char* socket_path,
                                         struct tarnwick_mapping* inout);

/* ==== The user API ====
 *
 * The calls below open resources by name, map VME ranges and offer local
 * memory, move data through mapped ranges, hold the VME bus around a call,
 * run Kernel C programs, query and control the bus through a small Kernel C
 * service program kept per chassis, handle events and generate interrupts.
 *
 * Handles are file descriptors of the opened resource files (-1 is the
 * invalid handle); ordinary read(), write(), lseek() and close() work on
 * them.  Every call reports failure by its return value as each states,
 * and sets errno then.  Where a failure value can also be a real answer
 * (a byte read, a count), a successful call sets errno to 0, so that a
 * caller can tell the two apart.  The errno values the library itself
 * gives:
 *   EINVAL        an argument out of range (a null name, a key, a time-out)
 *   ENAMETOOLONG  a chassis root or a user key's text too long
 *   ENOENT        a root written in the NT forms that no setting names
 *   ENOTCONN      no current chassis, or its service program has ended
 *   ENOSPC        every chassis slot is taken
 *   ETIMEDOUT     the service program did not answer in time (it is then
 *                 stopped, and the chassis answers no more commands)
 *   EPROTO        the service program's answer was malformed
 *   ENOSYS        the chassis' Kernel C lacks what the function needs
 *   EREMOTE       mapping or offering memory of a remote chassis
 *   ENOTSUP       64-bit items on a bridge without D64 cycles
 *   EPERM         releasing a bus lock the calling thread does not hold
 * and otherwise the errno of the file operation that failed.
 *
 * Nothing happens when the library loads: the first call that needs a
 * chassis selects the local one (as set_vme_chassis(NULL) would).  If that
 * fails, "This program requires Tarnwick to be installed and running on the
 * local system." goes to standard error once, and every call that needs a
 * chassis gives its failure value until set_vme_chassis succeeds.
 *
 * Names.  A name is a path to a resource file, such as
 * "/run/tarnwick/V/M/sEa(a000#100)t(2A)f(P)".  Backslashes separate path
 * components like slashes (resource names never contain one), so roots and
 * names written in the NT forms work too: "X:\..." for the drive letter X
 * and "\\Site\Share\..." for a network site.  The local V drive's letter
 * (`DriveLetter` of the driver's Parameters, default V) stands for the
 * local root; every other NT root is translated through the settings'
 * Roots key.  A bare resource name ("\M\sE...") is opened behind the
 * current chassis root (the local root when none is current).
 *
 * Settings come from the registry file named by TARNWICK_REGISTRY (not in
 * set-user-ID or set-group-ID programs), else TARNWICK_REGISTRY_DEFAULT:
 *   ...\Services\Tarnwick\Parameters  "DriveLetter"  the local drive letter
 *   ...\Services\Tarnwick\Roots       "<NT root>"    its directory, e.g.
 *        "V:" = "/run/tarnwick/V", "\\Site\V" = "/mnt/site-v"
 *   ...\Services\Tarnwick\UserKeys    "<key name>"   the resource name the
 *        opening calls use in place of a name equal to the key name
 * (each under HKEY_LOCAL_MACHINE\System\CurrentControlSet).  The local root
 * is TARNWICK_VDRIVE from the environment (not in set-id programs), else
 * the Roots value of the local drive letter, else TARNWICK_VDRIVE_DEFAULT.
 * A settings file that neither the environment named nor the system owns
 * (root's, in directories only root can change) is not read at all; user
 * keys are taken from a system-owned file only, since a substituted name
 * can run a Kernel C program.  A user key's text may hold at most
 * TARNWICK_USER_KEY_MAX bytes; a longer one fails the open (ENAMETOOLONG).
 *
 * A chassis is local when its root is the local V drive's mount (the same
 * file system); any other root is remote, such as another machine's V
 * drive mounted over the network.  Memory cannot be mapped across the
 * network: Map_VME_Range_by_Name and Offer_VME_Local_Memory_by_Name refuse
 * names of a remote chassis with EREMOTE before opening anything.
 *
 * On 64-bit Linux the values that the original interface carried in 32-bit
 * fields and that hold pointers or caller values are pointer-sized: the
 * addresses Map and Offer give, the buffer addresses of block moves
 * (struct tarnwick_block_move), the slave assignments
 * (struct tarnwick_slave_assignments, 64-bit fields), the two arguments of
 * the lock-then-call functions and the user value of an event handler
 * (uintptr_t).  Records without pointers keep their layout. */

#define TARNWICK_INVALID_HANDLE (-1)
#define TARNWICK_CHASSIS_SLOTS 50
#define TARNWICK_CHASSIS_ROOT_MAX 254 /* characters of a chassis root */
#define TARNWICK_USER_KEY_MAX 299     /* bytes of a user key's text */
#define TARNWICK_REGISTRY_ENV "TARNWICK_REGISTRY"
#define TARNWICK_REGISTRY_DEFAULT "/etc/tarnwick/registry.reg"
#define TARNWICK_VDRIVE_ENV "TARNWICK_VDRIVE"
#define TARNWICK_VDRIVE_DEFAULT "/run/tarnwick/V"

/* ---- Chassis ----
 * Up to TARNWICK_CHASSIS_SLOTS chassis may be selected at once, each with
 * its own service program; one of them is current.
 *
 * set_vme_chassis: makes the chassis at `root` current (NULL: the local
 * root), starting its service program when it is not yet selected.  Roots
 * that name the same directory are the same chassis.  False (the current
 * chassis unchanged) when the root is longer than TARNWICK_CHASSIS_ROOT_MAX,
 * when every slot is taken or when the service program does not start.
 * get_vme_chassis: copies the current root as it was given (for NULL the
 * local root's directory followed by "/") into `buffer`, which must hold
 * TARNWICK_CHASSIS_ROOT_MAX + 1 bytes; an empty string when none is
 * current.
 * free_vme_chassis: ends the first selected chassis in slot order (its
 * service program is told to quit); false when none is selected. */
TARNWICK_API bool set_vme_chassis(const char* root);
TARNWICK_API void get_vme_chassis(char* buffer);
TARNWICK_API bool free_vme_chassis(void);

/* ---- Opening resources (user keys apply to each name) ----
 * Open_VME_Range_by_Name: opens the resource file for reading and writing;
 * the handle, or -1.
 * Map_VME_Range_by_Name: opens a mapped resource (V directory) and maps its
 * window into this process; the window's first byte, or NULL.  The handle
 * goes to *handle.  A window that the machine cannot map (the record has no
 * grant) gives NULL with errno ENXIO and an open handle: the window is
 * still reached through the Mapped_ calls.  Any other failure leaves
 * nothing open and *handle -1.
 * Offer_VME_Local_Memory_by_Name: opens a slave resource (S directory) and
 * maps the offered memory; its first byte, or NULL, with *handle as above
 * (ENXIO: the open offers no memory to map, such as an open that only
 * disables or restricts slave operations).  `assignment` (may be NULL)
 * receives the file's slave_memory_assignments with the address given
 * as virtual_base_address.
 * tarnwick_close_range: unmaps what Map or Offer mapped for the handle and
 * closes it (close() alone leaves the view mapped until the process ends);
 * 0 or -1. */
TARNWICK_API int Open_VME_Range_by_Name(const char* name);
TARNWICK_API void* Map_VME_Range_by_Name(const char* name, int* handle);
TARNWICK_API void* Offer_VME_Local_Memory_by_Name(const char* name, int* handle,
                                                  struct tarnwick_slave_assignments* assignment);
TARNWICK_API int tarnwick_close_range(int handle);

/* ---- Mapped access (a handle from Map_VME_Range_by_Name) ----
 * Each call is one block move through the driver at `offset` within the
 * window.  Read_1 gives the item, or all ones of its width on failure;
 * Read_N and Write_N move `count` items and give true when all of them
 * moved.  The 64-bit forms are refused (ENOTSUP) on a bridge without D64
 * cycles.  Mapped_Pattern_Transfer writes `count` block moves in one
 * request and gives their number when all ran, -1 when the list failed
 * (how many of its moves ran before is not known then), 0 for none. */
TARNWICK_API uint8_t Mapped_D8_Read_1(int handle, uint32_t offset);
TARNWICK_API uint16_t Mapped_D16_Read_1(int handle, uint32_t offset);
TARNWICK_API uint32_t Mapped_D32_Read_1(int handle, uint32_t offset);
TARNWICK_API uint64_t Mapped_D64_Read_1(int handle, uint32_t offset);
TARNWICK_API bool Mapped_D8_Read_N(int handle, uint32_t offset, uint32_t count, uint8_t* buffer);
TARNWICK_API bool Mapped_D16_Read_N(int handle, uint32_t offset, uint32_t count, uint16_t* buffer);
TARNWICK_API bool Mapped_D32_Read_N(int handle, uint32_t offset, uint32_t count, uint32_t* buffer);
TARNWICK_API bool Mapped_D64_Read_N(int handle, uint32_t offset, uint32_t count, uint64_t* buffer);
TARNWICK_API bool Mapped_D8_Write_N(int handle, uint32_t offset, uint32_t count, const uint8_t* buffer);
TARNWICK_API bool Mapped_D16_Write_N(int handle, uint32_t offset, uint32_t count, const uint16_t* buffer);
TARNWICK_API bool Mapped_D32_Write_N(int handle, uint32_t offset, uint32_t count, const uint32_t* buffer);
TARNWICK_API bool Mapped_D64_Write_N(int handle, uint32_t offset, uint32_t count, const uint64_t* buffer);
TARNWICK_API int Mapped_Pattern_Transfer(int handle, const struct tarnwick_block_move* commands, uint32_t count);

/* ---- Calls while the VME bus is held (current chassis) ----
 * The plain forms raise the calling thread's priority, lock the bus, call
 * function(a, b), unlock the bus, restore the priority and give the
 * function's result.  When the bus cannot be locked the function is not
 * called: the result is all ones of its width and errno says why.  When
 * the unlock fails after the call, the function's result comes back with
 * errno EIO.  The F forms hold the bus only when
 * VME_MasterSlaveDeadLock_Warning() is true and otherwise just call.
 * VME_MasterSlaveDeadLock_Watch: whether the chassis' bridge can deadlock
 * on master cycles into its own slave windows.
 * VME_MasterSlaveDeadLock_Warning: whether it can and a slave window is
 * active now (true also when that cannot be asked). */
typedef uint8_t (*tarnwick_d8_call)(uintptr_t a, uintptr_t b);
typedef uint16_t (*tarnwick_d16_call)(uintptr_t a, uintptr_t b);
typedef uint32_t (*tarnwick_d32_call)(uintptr_t a, uintptr_t b);
typedef uint64_t (*tarnwick_d64_call)(uintptr_t a, uintptr_t b);
TARNWICK_API uint8_t D8_Lock_VME_Bus_Then_Call(tarnwick_d8_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint16_t D16_Lock_VME_Bus_Then_Call(tarnwick_d16_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint32_t D32_Lock_VME_Bus_Then_Call(tarnwick_d32_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint64_t D64_Lock_VME_Bus_Then_Call(tarnwick_d64_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint8_t D8F_Lock_VME_Bus_Then_Call(tarnwick_d8_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint16_t D16F_Lock_VME_Bus_Then_Call(tarnwick_d16_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint32_t D32F_Lock_VME_Bus_Then_Call(tarnwick_d32_call function, uintptr_t a, uintptr_t b);
TARNWICK_API uint64_t D64F_Lock_VME_Bus_Then_Call(tarnwick_d64_call function, uintptr_t a, uintptr_t b);
TARNWICK_API bool VME_MasterSlaveDeadLock_Watch(void);
TARNWICK_API bool VME_MasterSlaveDeadLock_Warning(void);

/* ---- Kernel C programs on the current chassis ----
 * Run_Win32_Kernel_C_Program_By_String writes `text` to a new Kernel C
 * file of the current chassis (its root followed by I/C) and starts it;
 * the handle, whose reads give the program's standard output and whose
 * writes become its standard input, or -1 (a null text, no current
 * chassis, a text of 8 bytes or less: EINVAL without opening anything).
 * `overlapped` is accepted for the original interface and has no effect.
 * The _By_File forms run the contents of the file at `path` (a user key
 * may name it).  The Std forms are the same calls: on Linux the handle is
 * already a file descriptor. */
TARNWICK_API int Run_Win32_Kernel_C_Program_By_String(const char* text, int overlapped);
TARNWICK_API int Run_Win32_Kernel_C_Program_By_File(const char* path, int overlapped);
TARNWICK_API int Run_Std_Kernel_C_Program_By_String(const char* text);
TARNWICK_API int Run_Std_Kernel_C_Program_By_File(const char* path);

/* ---- Bus and board functions of the current chassis ----
 * Each is one command to the chassis' service program and gives its
 * answer; when the command fails, the value named, with errno set (0 after
 * a success).
 *   Query_VME_Bus_Errors      bus errors so far                        0
 *   Pulse_VME_SysFail         pulses SYSFAIL                           0
 *   vme_bus_locking(n)        n 0: the count of bus locks held by the
 *                             chassis' programs; 1: take one; 2: give one
 *                             back (only one this thread took: EPERM
 *                             otherwise); any other n: EINVAL          -1
 *   front_panel_lamps(r)      lamp test or set (the constants below)   -1
 *   vme_localsysreset(n)      local SYSRESET setting (0 asks)          0
 *   vme_panelsysreset(n)      front panel reset setting (0 asks)       0
 *   vme_system_controller(n)  system controller setting (0 asks)       0
 *   get_vme_system_information  fills the record; 284, or            -1
 *   vme_system_status         fills two status words; 0, or            1
 * A chassis whose Kernel C lacks the VME built-ins answers each with its
 * failure value and ENOSYS. */
#define PassLampTest 0
#define FailLampTest 1
#define LampSetOn 0x100
#define LampSetOff 0x200
#define PassLampSetOn 0x100
#define PassLampSetOff 0x200
#define FailLampSetOn 0x101
#define FailLampSetOff 0x201

/* The board's model information record (284 bytes, no pointers). */
struct s_vme_system_information {
    char vendor[30]; /* zero-terminated */
    char model[30];  /* zero-terminated */
    int32_t revision;
    uint32_t pci_bus; /* of the bridge; 0 without a PCI bridge */
    uint32_t pci_slot;
    uint32_t pci_vendor;
    uint32_t pci_device;
    uint32_t devsel_timing;  /* 0 fast, 1 medium, 2 slow */
    char pci_abilities[100]; /* zero-terminated */
    char pci_class[100];     /* zero-terminated */
};
#define TARNWICK_SYSTEM_INFORMATION_SIZE 284

TARNWICK_API int32_t Query_VME_Bus_Errors(void);
TARNWICK_API int32_t Pulse_VME_SysFail(void);
TARNWICK_API int32_t vme_bus_locking(int32_t n);
TARNWICK_API int32_t front_panel_lamps(int32_t request);
TARNWICK_API int32_t vme_localsysreset(int32_t n);
TARNWICK_API int32_t vme_panelsysreset(int32_t n);
TARNWICK_API int32_t vme_system_controller(int32_t n);
TARNWICK_API int32_t get_vme_system_information(struct s_vme_system_information* record);
TARNWICK_API int32_t vme_system_status(uint32_t words[2]);

/* ---- Event handlers ----
 * Open_Interrupts_And_Events_Handler opens an event file (H directory) and
 * calls `function` on a thread of its own for every record read from it,
 * in order: abnormal is false for an occurrence ("OK") and true for a
 * time-out ("TO", with the record's other values).  A read that fails
 * calls it with abnormal true, event 0xFFFF, information the errno value;
 * a short read with abnormal true, event 0xFFFF and the rest 0.  When the
 * name's last component holds R or r, each call that returns true is
 * followed by the one-byte write that rearms the event; a failed rearm
 * calls the function with abnormal true, event 0xFFFF, information the
 * errno value and timestamp_low 2 (the write failed) or 3 (it was short).
 * The function returning false ends the handler's thread, and so does a
 * file that can no longer be read (the daemon went away): no further call.
 * A read is kept pending at all times: records that arrive while the
 * function runs wait for it, so none is lost.  The handler, or NULL.
 * Close_Interrupts_and_Event_Handler returns once the handler's thread can
 * no longer call the function, and releases the handler.  Called from the
 * function itself it returns at once, and the thread releases the handler
 * after the function returned. */
typedef bool (*tarnwick_event_function)(bool abnormal, uint16_t event, uint32_t number_of_events, uint32_t information,
                                        uint32_t timestamp_low, uint32_t timestamp_high, uintptr_t user_value);
struct tarnwick_event_handler;
TARNWICK_API struct tarnwick_event_handler* Open_Interrupts_And_Events_Handler(const char* name,
                                                                               tarnwick_event_function function,
                                                                               uintptr_t user_value);
TARNWICK_API void Close_Interrupts_and_Event_Handler(struct tarnwick_event_handler* handler);

/* ---- Generating VME interrupts (current chassis) ----
 * Through the interrupt-generator keys of the service program's Kernel C
 * file, under the chassis' lock.  Results: 0 sent and acknowledged, 1
 * still waiting to be sent, 2 sent and waiting for the acknowledge, -1
 * timed out waiting for it; -2 when there is no current chassis, an
 * argument is out of range or a transfer fails (errno says which).
 * Generate_VME_Interrupt: one interrupt of `interrupt_event` (1..7 for
 * the VME levels) with the status/ID `interrupt_information`, waited for
 * until it is neither 1 nor 2 any more, or until the generator's time-out
 * and a second have passed (then the last state, 1 or 2).
 * Generate_VME_Interrupt_KeySetup: sets key 1..15 up for that interrupt
 * with a time-out of 333..100000000 units of 100 ns; 0 or -2.
 * Generate_VME_Interrupt_ByKey: starts the key's interrupt; its state.
 * Generate_VME_Interrupt_KeyStatus: the key's state now. */
TARNWICK_API int32_t Generate_VME_Interrupt(int32_t interrupt_event, int32_t interrupt_information);
TARNWICK_API int32_t Generate_VME_Interrupt_KeySetup(int32_t key, int32_t interrupt_event,
                                                     int32_t interrupt_information, int32_t timeout);
TARNWICK_API int32_t Generate_VME_Interrupt_ByKey(int32_t key);
TARNWICK_API int32_t Generate_VME_Interrupt_KeyStatus(int32_t key);

/* ---- The V drive's volume information ----
 *
 * The root of a V drive mount carries the volume information of the drive's
 * FAT image as extended attributes, so a program can tell a V drive from any
 * other directory: the file system ("FAT"), the boot record's serial number
 * (8 hex digits) and the root's label. */
#define TARNWICK_VOLUME_ATTR_FILESYSTEM "user.volume.filesystem"
#define TARNWICK_VOLUME_ATTR_SERIAL "user.volume.serial"
#define TARNWICK_VOLUME_ATTR_LABEL "user.volume.label"
#define TARNWICK_VDRIVE_SERIAL 0x19890731u
#define TARNWICK_VDRIVE_LABEL "Q7-TARNWICK"

/* ---- Window messages ----
 *
 * The driver posts a window message to the thread that opened a file, for
 * example on a bus error of a master or mapped file opened with e(M...)
 * (the message is the number after M, `wparam` 1 for a write and 0 for a
 * read, `lparam` the failing VME address).  The assistant's service host
 * relays each one to the message endpoint of the process that owns that
 * thread, where it waits until that thread takes it.
 *
 * The endpoint is a SOCK_SEQPACKET Unix socket in the abstract namespace,
 * named TARNWICK_MESSAGE_ENDPOINT_PREFIX followed by the process id in
 * decimal.  It accepts senders of the process's own user and root only
 * (checked by the socket's peer credentials); a sender should check in
 * turn that the listening peer is the process it means.  One send is one
 * record of TARNWICK_MESSAGE_RECORD_SIZE bytes, little-endian:
 *   u32 version (TARNWICK_MESSAGE_VERSION), u32 thread id, u32 message,
 *   u32 wparam, u64 lparam.
 * A thread keeps at most TARNWICK_MESSAGE_QUEUE_LIMIT messages waiting;
 * later ones are dropped until it takes some. */
#define TARNWICK_MESSAGE_ENDPOINT_PREFIX "tarnwick-msg/"
#define TARNWICK_MESSAGE_RECORD_SIZE 24u
#define TARNWICK_MESSAGE_VERSION 1u
#define TARNWICK_MESSAGE_QUEUE_LIMIT 256u

struct tarnwick_message {
    uint32_t thread_id; /* the thread it was posted to (a gettid() value) */
    uint32_t message;
    uint32_t wparam;
    uint32_t reserved_;
    uint64_t lparam;
};

/* Opens this process's endpoint and starts receiving (a call while it is
 * open does nothing).  0 or a negative errno value (-EADDRINUSE: another
 * socket holds this process's name). */
TARNWICK_API int tarnwick_message_endpoint_open(void);
/* Stops receiving and drops every waiting message; descriptors from
 * tarnwick_message_fd become invalid. */
TARNWICK_API void tarnwick_message_endpoint_close(void);
/* A descriptor for the calling thread that polls readable while a message
 * for it waits (for poll loops and GUI socket notifiers; do not read or
 * close it).  A negative errno value when the endpoint is not open. */
TARNWICK_API int tarnwick_message_fd(void);
/* Takes the calling thread's oldest waiting message: 1 with `out` filled,
 * 0 when none waits, or a negative errno value. */
TARNWICK_API int tarnwick_message_take(struct tarnwick_message* out);
/* Queues a message for a thread of this process, as a relayed one would
 * arrive.  0, -EAGAIN when that thread's queue is full, or -ENOTCONN when
 * the endpoint is not open. */
TARNWICK_API int tarnwick_message_post(uint32_t thread_id, uint32_t message, uint32_t wparam, uint64_t lparam);
/* Messages dropped since the endpoint opened (full queues, refused or
 * malformed senders are counted apart in `refused`). */
TARNWICK_API void tarnwick_message_counts(uint64_t* dropped, uint64_t* refused);

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_H */
