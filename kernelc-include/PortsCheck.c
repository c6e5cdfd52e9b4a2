/* PortsCheck.c - checks PORTS.H: the ports of the board (the front panel
   lamps of the Xycom boards) and physical memory of the bridge's register
   block through VirtualMap.  It ends with a pass/fail summary and returns
   the number of failed checks. */
#include <stdio.h>
#include <string.h>
#include <ports.h>
#include <universe.h>
#include <vmeints.h>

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
  struct s_vme_system_information info;
  char regs[4];
  int lamps, *block;
  __int64 base;
  vme_system_information(&info);
  printf("PortsCheck on %s %s\n", info.vendor, info.model);
  if (strcmp(info.vendor, "XYCOM") == 0 && strcmp(info.model, "XVME674") != 0) {
    /* 219h: bit 0 is 0 while the FAIL lamp is lit, bit 1 the PASS lamp */
    lamps = io_read8(0x219);
    check(io_write8(0x219, (lamps & ~2) | 2) == ((lamps & ~2) | 2), "io_write8 answers the value");
    check((io_read8(0x219) & 2) == 2, "the PASS lamp bit reads back");
    io_write8(0x219, lamps);
    check((io_read8(0x219) & 3) == (lamps & 3), "the lamps are as they were");
  }
  if (io_univ_reg_read(regs, 0, 4) == 4) {
    /* the block's PCI address: the BAR's bits 31..12 (shifts are 32-bit) */
    base = io_univ_read(UNIV_PCI_BS0_BS) & 0xFFFFF;
    base = base * 4096;
    block = VirtualMap(base, 4096, VM_NOT_CACHED);
    check(block != NULL, "VirtualMap of the bridge's register block");
    if (block) {
      check((block[0] & 0xFFFF) == 0x10E3, "a load reads the PCI ID register");
      check(address_is_valid(block + 1023) && !address_is_valid(block + 1024), "the mapping is 4 KB long");
      check(VirtualMapFree(block) == 1 && VirtualMapFree(block) == 0, "VirtualMapFree of the mapping, once");
    }
  }
  printf("PortsCheck: %d passed, %d failed\n", passed, failed);
  return failed;
}
