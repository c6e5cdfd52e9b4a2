/*
 * Holds a complete machine description as a string literal in the format parse_description()
 * reads, so no file on disk is needed.
 */
#include "sim/machine.h"

namespace tarnwick::sim {

// The built-in machine: a PC with RAM and a host bridge, no VME bridge.
std::string_view Machine::default_description() {
    // The chipset-top range starts right after pci_memory ends (0xFEBFFFFF + 1) and runs to
    // 0xFEC00000 + 0x01400000 = 0x100000000, exactly 4 GB, so the two meet without overlapping.
    return R"(# The built-in machine: a PC with RAM and a host bridge, no VME bridge.
[machine]
name = Built-in PC
cpu_model = GENERIC
ram = 256M
# The operating system runs in the low 192 MB; the top 64 MB stay free for
# slave RAM (SlaveRamBase / SlaveRamLength).
os_memory = 192M
pci_memory = 0xE0000000-0xFEBFFFFF
pci_io = 0x1000-0xFFFF
interrupt_lines = 24
pci_irqs = 11 10 9 5

[device host-bridge]
kind = host-bridge
slot = 0

# Legacy video memory and the system BIOS in the hole below 1 MB.
[device legacy-video]
kind = memory
base = 0xA0000
size = 0x20000

[device system-bios]
kind = rom
base = 0xE0000
size = 0x20000

# Interrupt controllers and the boot flash at the top of the 32-bit space.
[device chipset-top]
kind = reserved
base = 0xFEC00000
size = 0x01400000

)";
}

}  // namespace tarnwick::sim
