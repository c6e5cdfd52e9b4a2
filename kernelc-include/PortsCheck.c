/* PortsCheck.c - checks PORTS.H: the ports of the board (the front panel
   lamps of the Xycom boards) and physical memory of the bridge's register
   block through VirtualMap.  It ends with a pass/fail summary and returns
   the number of failed checks. */
#include <checks.h>
#include <ports.h>
#include <stdio.h>
#include <string.h>
#include <tsi148.h>
#include <universe.h>
#include <vmeints.h>

/* A lamp bit of a board port: set, read back, and the port as it was. */
void lamp_port(int port, int bit) {
    int was = io_read8(port);
    check(io_write8(port, was | bit) == (was | bit), "io_write8 answers the value");
    check((io_read8(port) & bit) == bit, "the lamp bit reads back");
    io_write8(port, was);
    check((io_read8(port) & bit) == (was & bit), "the port is as it was");
}

/* The register block at `page` (its address in 4 KB pages, from the
   bridge's BAR) through VirtualMap: its first register is the PCI ID. */
void register_block(int page, int id) {
    __int64 base;
    int* block;
    base = page & 0xFFFFF; /* shifts are 32-bit: the address is multiplied */
    base = base * 4096;
    block = VirtualMap(base, 4096, VM_NOT_CACHED);
    check(block != NULL, "VirtualMap of the bridge's register block");
    if (!block) return;
    check(block[0] == id, "a load reads the PCI ID register");
    check(address_is_valid(block + 1023) && !address_is_valid(block + 1024), "the mapping is 4 KB long");
    check(VirtualMapFree(block) == 1 && VirtualMapFree(block) == 0, "VirtualMapFree of the mapping, once");
}

int main() {
    struct s_vme_system_information info;
    char regs[4];
    vme_system_information(&info);
    printf("PortsCheck on %s %s\n", info.vendor, info.model);
    /* 219h: bit 1 the PASS lamp; on the XVME674 30h bit 2 */
    if (strcmp(info.vendor, "XYCOM") == 0)
        lamp_port(strcmp(info.model, "XVME674") == 0 ? 0x30 : 0x219, strcmp(info.model, "XVME674") == 0 ? 4 : 2);
    if (io_univ_reg_read(regs, 0, 4) == 4) register_block(io_univ_read(UNIV_PCI_BS0_BS), 0x10E3);
    if (io_tsi148_reg_read(regs, 0, 4) == 4) register_block(io_tsi148_read(TSI148_PCFS_MBARL_BASEL), 0x014810E3);
    return summary("PortsCheck");
}
