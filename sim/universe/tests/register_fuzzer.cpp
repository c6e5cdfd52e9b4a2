// Random register programs on a board's chip: register writes and reads,
// and PCI accesses anywhere, on a fresh chassis per input.  Catches crashes,
// sanitizer reports and a DMA engine that never comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/universe/chassis.h"
#include "sim/universe/registers.h"

using namespace tarnwick;
using namespace tarnwick::sim::universe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    platform::VirtualClock clock;
    ChassisOptions options;
    options.extra =
        "[device a24]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 64K\n\n"
        "[device a32]\nkind = vme-memory\nspace = A32\nbase = 0x10000\nsize = 64K\n";
    const auto rows = board_rows();
    Chassis c = build_chassis_for_row(rows[data[0] % rows.size()].row, clock, options);
    sim::Machine& m = *c.machine;
    UniverseChip& chip = c.chip();
    for (size_t i = 1; i + 7 <= size; i += 7) {
        const uint8_t kind = data[i];
        const uint32_t offset = (data[i + 1] | data[i + 2] << 8) & 0xFFF;
        uint32_t value = data[i + 3] | data[i + 4] << 8 | data[i + 5] << 16 | static_cast<uint32_t>(data[i + 6]) << 24;
        const unsigned access = 1u << (kind >> 2 & 3);
        switch (kind & 3) {
            case 0:
                // Keep DMA transfers short so that an input runs in bounded time.
                if ((offset & ~3u) == reg::DTBC) value &= 0xFFF;
                chip.write_register(offset & ~3u, value);
                break;
            case 1: chip.read_register(offset & ~(access - 1), access > 4 ? 4 : access); break;
            case 2: m.memory().write(value & ~uint64_t{access - 1}, access, offset * 0x01010101u); break;
            default: m.memory().read(value & ~uint64_t{access - 1}, access); break;
        }
    }
    if (!chip.wait_dma_idle(std::chrono::seconds(5))) std::abort();
    return 0;
}
