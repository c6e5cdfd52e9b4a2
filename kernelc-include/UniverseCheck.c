/* UniverseCheck.c - checks the Universe bridge built-ins of UNIVERSE.H:
   register fields by number and copies of the register block.  On a board
   without this bridge it says so and checks nothing.  It ends with a
   pass/fail summary and returns the number of failed checks. */
#include <checks.h>
#include <stdio.h>
#include <universe.h>
#include <vmeints.h>

int main() {
    char regs[200];
    int mbox;
    if (io_univ_reg_read(regs, 0, 4) == -1) {
        printf("UniverseCheck: no Universe bridge on this board, nothing to check\n");
        printf("UniverseCheck: 0 passed, 0 failed\n");
        return 0;
    }
    check(io_univ_read(UNIV_PCI_ID_VID) == 0x10E3, "the bridge's PCI vendor");
    check(io_univ_read(UNIV_PCI_ID_DID) == 0, "the bridge's PCI device");
    check(io_univ_reg_read(regs, 0, 4) == 4 && (regs[0] & 255) == 0xE3 && (regs[1] & 255) == 0x10,
          "the register block starts with the PCI ID");
    check(io_univ_reg_read(regs, 4000, 200) == 96, "a copy is cut at the block's end");
    check(io_univ_reg_read(regs, 4096, 4) == 0, "an offset past the block copies nothing");
    mbox = io_univ_read(UNIV_MBOX0_MBOX);
    check(io_univ_write(UNIV_MBOX0_MBOX, 0x13572468) == 0x13572468, "io_univ_write answers the value");
    check(io_univ_read(UNIV_MBOX0_MBOX) == 0x13572468, "a written field reads back");
    io_univ_reg_read(regs, 0x348, 4);
    check((regs[0] & 255) == 0x68 && (regs[3] & 255) == 0x13, "the register block shows the written field");
    io_univ_write(UNIV_MBOX0_MBOX, mbox);
    check(vme_master_slave_bugcheck() == 1, "this bridge can deadlock on cycles into its own slave windows");
    return summary("UniverseCheck");
}
