#include "driver/backends/common/pci_header_text.h"

#include <cstdio>

namespace tarnwick::backends {

std::string pci_abilities_text(const PciAbilities& a) {
    char out[160];
    std::snprintf(out, sizeof out,
                  "TFBBC: %u MFBBC: %u SERR_EN: %u WAIT: %u PERESP %u VGAPS %u MWI_EN %u SC %u BM %u MS %u IOS %u",
                  a.fast_back_to_back_capable, a.fast_back_to_back, a.serr_enable, a.wait_cycles, a.parity_response,
                  a.vga_snoop, a.write_invalidate, a.special_cycles, a.bus_master, a.memory_space, a.io_space);
    return out;
}

std::string pci_class_text(const PciClass& c) {
    char out[160];
    std::snprintf(out, sizeof out,
                  "Base, sub class: %u, %xh. Program Interface: %u. Rev: %u. Latency Timer: %u. Min Grant %u ns.",
                  c.base, c.sub, c.programming_interface, c.revision, c.latency_timer, c.min_grant * 250);
    return out;
}

}  // namespace tarnwick::backends
