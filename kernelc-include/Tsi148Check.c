/* Tsi148Check.c - checks the TSI148 bridge built-ins of TSI148.H: copies
   of the combined register group.  On a board without this bridge it says
   so and checks nothing.  It ends with a pass/fail summary and returns the
   number of failed checks. */
#include <stdio.h>
#include <tsi148.h>

int passed, failed;
void check(int ok, char *what) {
  if (ok)
    passed++;
  else {
    failed++;
    printf("FAIL: %s\n", what);
  }
}

int main() {
  char regs[200];
  if (io_tsi148_reg_read(regs, 0, 4) == -1) {
    printf("Tsi148Check: no TSI148 bridge on this board, nothing to check\n");
    printf("Tsi148Check: 0 passed, 0 failed\n");
    return 0;
  }
  check(io_tsi148_reg_read(regs, 0, 4) == 4 && (regs[0] & 255) == 0xE3 && (regs[1] & 255) == 0x10 &&
            (regs[2] & 255) == 0x48 && (regs[3] & 255) == 0x01,
        "the register group starts with the PCI ID 014810E3h");
  check(io_tsi148_reg_read(regs, 4000, 200) == 96, "a copy is cut at the group's end");
  check(io_tsi148_reg_read(regs, -1, 4) == 0, "an offset before the group copies nothing");
  printf("Tsi148Check: %d passed, %d failed\n", passed, failed);
  return failed;
}
