/* Tsi148Check.c - checks the TSI148 bridge built-ins of TSI148.H: register
   fields by number and copies of the combined register group (which holds
   its registers big-endian from 100h up).  On a board without this bridge
   it says so and checks nothing.  It ends with a pass/fail summary and
   returns the number of failed checks. */
#include <checks.h>
#include <stdio.h>
#include <tsi148.h>

int main() {
    char regs[200];
    int mbox;
    if (io_tsi148_reg_read(regs, 0, 4) == -1) {
        printf("Tsi148Check: no TSI148 bridge on this board, nothing to check\n");
        printf("Tsi148Check: 0 passed, 0 failed\n");
        return 0;
    }
    check(io_tsi148_reg_read(regs, 0, 4) == 4 && (regs[0] & 255) == 0xE3 && (regs[1] & 255) == 0x10 &&
              (regs[2] & 255) == 0x48 && (regs[3] & 255) == 0x01,
          "the register group starts with the PCI ID 014810E3h");
    check(io_tsi148_read(TSI148_PCFS_ID_VENI) == 0x10E3, "the bridge's PCI vendor");
    check(io_tsi148_read(TSI148_PCFS_ID_DEVI) == 0x0148, "the bridge's PCI device");
    mbox = io_tsi148_read(TSI148_GCSR_MBOX0_MBOX);
    check(io_tsi148_write(TSI148_GCSR_MBOX0_MBOX, 0x13572468) == 0x13572468, "io_tsi148_write answers the value");
    check(io_tsi148_read(TSI148_GCSR_MBOX0_MBOX) == 0x13572468, "a written field reads back");
    io_tsi148_reg_read(regs, 0x610, 4);
    check((regs[0] & 255) == 0x13 && (regs[3] & 255) == 0x68, "the group shows the field, big-endian");
    io_tsi148_write(TSI148_GCSR_MBOX0_MBOX, mbox);
    check(io_tsi148_reg_read(regs, 4000, 200) == 96, "a copy is cut at the group's end");
    check(io_tsi148_reg_read(regs, -1, 4) == 0, "an offset before the group copies nothing");
    return summary("Tsi148Check");
}
