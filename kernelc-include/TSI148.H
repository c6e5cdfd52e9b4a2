/* TSI148.H - the TSI148 bridge's registers for Kernel C programs.

   io_tsi148_read and io_tsi148_write reach one register field by its
   number (a failing call, and any call on a board without this bridge,
   ends the program with error 95); io_tsi148_reg_read copies bytes of the
   4 KB combined register group, read as whole registers. */
#ifndef TSI148_H_INCLUDED
#define TSI148_H_INCLUDED 1

int io_tsi148_read(int field);
int io_tsi148_write(int field, int value);
/* 0 for an offset outside 0..4095, -1 without a TSI148 bridge, else the
   bytes copied (cut at the block's end) */
int io_tsi148_reg_read(void *buf, int offset, int count);
#define TSI148_REGISTER_BLOCK 4096

#endif
