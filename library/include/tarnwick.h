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

#define TARNWICK_IOCTL_STATUS_READ _IOWR(TARNWICK_IOC_MAGIC, 0x00, struct tarnwick_status_read)
#define TARNWICK_IOCTL_BANK_SELECT _IOWR(TARNWICK_IOC_MAGIC, 0x01, struct tarnwick_bank_select)
#define TARNWICK_IOCTL_SERVICE_WAIT _IOR(TARNWICK_IOC_MAGIC, 0x02, struct tarnwick_service_request)
#define TARNWICK_IOCTL_SERVICE_REPLY _IOW(TARNWICK_IOC_MAGIC, 0x03, struct tarnwick_service_reply)

/* The driver's own codes of these controls. */
#define TARNWICK_CONTROL_STATUS_STRINGS 0x80002000u
#define TARNWICK_CONTROL_BANK_SELECT 0x80002004u
#define TARNWICK_CONTROL_SERVICE 0x80002008u

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_H */
