/* FCNTL.H - the low-level file calls and their open flags.
   Descriptors are those open returned to this program; -1 is the console. */
#ifndef FCNTL_H_INCLUDED
#define FCNTL_H_INCLUDED 1

/* access (one of) */
#define O_RDONLY 0x0000
#define O_WRONLY 0x0001
#define O_RDWR 0x0002

/* sharing with other openers (one of; none given: share everything) */
#define O_DENYALL 0x0010
#define O_DENYWRITE 0x0020
#define O_DENYREAD 0x0030

/* disposition (one of; none given: the file must exist) */
#define O_OPEN_EXISTING 0x0000
#define O_OPEN_ALWAYS 0x0100
#define O_CREATE_ALWAYS 0x0200
#define O_SUPERSEDE 0x0300
#define O_CREATE_NEW 0x0500
#define O_TRUNCATE_EXISTING 0x0600
#define O_CREAT O_OPEN_ALWAYS
#define O_TRUNC O_CREATE_ALWAYS
#define O_EXCL 0x0400

/* start at the end of the file */
#define O_APPEND 0x0800

int open(char *name, int flags);
int close(int fd);
int read(int fd, void *buf, int n);
int write(int fd, void *buf, int n);
__int64 lseek(int fd, __int64 offset, int whence);

#endif
