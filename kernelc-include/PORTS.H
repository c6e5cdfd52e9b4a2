/* PORTS.H - the machine as a Kernel C program reaches it directly: the
   processor's I/O ports of the board and its bridge, physical memory of the
   machine's VME windows, slave memory and bridge register blocks, and the
   Bit3 adapter's register fields.  A port or range that is none of these
   ends the program with error 93; nothing is touched. */
#ifndef PORTS_H_INCLUDED
#define PORTS_H_INCLUDED 1

/* One port access of 8, 16 or 32 bits; a write returns the value written. */
int io_read8(int port);
int io_read16(int port);
int io_read32(int port);
int io_write8(int port, int value);
int io_write16(int port, int value);
int io_write32(int port, int value);

/* VirtualMap cache types */
#define VM_NOT_CACHED 0
#define VM_CACHED 1
#define VM_WRITE_COMBINED 2

/* The program address of physical memory, NULL when it cannot be mapped.
   Plain memory (slave RAM, a memory board behind a window) is reached at
   memory speed; registers one load or store at a time, each of its type's
   width.  Mappings stay until VirtualMapFree or the file's close. */
void *VirtualMap(__int64 physical, int length, int cache);
/* 1 when p starts a mapping (now gone), 0 otherwise. */
int VirtualMapFree(void *p);

/* The Bit3 adapter's fields 0..103; the results are the operation's. */
int Bit3_Read(int field);
int Bit3_Write(int field, int value);

#endif
