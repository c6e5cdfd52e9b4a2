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
#define TARNWICK_BLOCK_MOVE_READ 0u  /* VME into the buffer; other values write the buffer to VME */
#define TARNWICK_BLOCK_MOVE_WRITE 1u
#define TARNWICK_BLOCK_MOVE_D8 0u    /* element size: 1 << size bytes */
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
    void* view_base_;        /* the page-aligned view (for tarnwick_unmap) */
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
    uint64_t caller_mapping;       /* the grant's token (0: none) */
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
