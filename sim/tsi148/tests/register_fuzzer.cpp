// Random register programs on the chip: register writes and reads of every
// size, and PCI accesses anywhere, on a fresh chassis per input.  Catches
// crashes, sanitizer reports and a DMA controller that does not stop when
// aborted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sim/tsi148/chassis.h"
#include "sim/tsi148/registers.h"

using namespace tarnwick;
using namespace tarnwick::sim::tsi148;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::VirtualClock clock;
    ChassisOptions options;
    options.extra =
        "[device a24]\nkind = vme-memory\nspace = A24\nbase = 0\nsize = 64K\n\n"
        "[device a32]\nkind = vme-memory\nspace = A32\nbase = 0x10000\nsize = 64K\n";
    Chassis c = build_row_chassis(clock, options);
    sim::Machine& m = *c.machine;
    Tsi148Chip& chip = c.chip();
    for (size_t i = 0; i + 7 <= size; i += 7) {
        const uint8_t kind = data[i];
        const uint32_t offset = (data[i + 1] | data[i + 2] << 8) & 0xFFF;
        const uint64_t value =
            data[i + 3] | data[i + 4] << 8 | data[i + 5] << 16 | static_cast<uint32_t>(data[i + 6]) << 24;
        const unsigned access = 1u << (kind >> 2 & 3);
        const uint32_t at = offset & ~(access - 1);
        switch (kind & 3) {
            case 0:
                chip.write_register(at, access, value);
                // Keep direct DMA counts short so that an input runs in bounded time.
                for (unsigned ch = 0; ch < Tsi148Chip::kDmaChannels; ++ch) {
                    const uint32_t dcnt = reg::dma(ch, reg::kDcnt);
                    if ((at & ~3u) != dcnt) continue;
                    const uint32_t count = __builtin_bswap32(static_cast<uint32_t>(chip.read_register(dcnt, 4)));
                    chip.write_register(dcnt, 4, __builtin_bswap32(count & 0xFFF));
                }
                break;
            case 1: chip.read_register(at, access); break;
            case 2: m.memory().write(value & ~uint64_t{access - 1}, access, offset * 0x01010101u); break;
            default: m.memory().read(value & ~uint64_t{access - 1}, access); break;
        }
    }
    // A linked list may point at itself: an abort must end any run.
    for (unsigned ch = 0; ch < Tsi148Chip::kDmaChannels; ++ch) {
        chip.write_register(reg::dma(ch, reg::kDctl), 4, __builtin_bswap32(reg::kDctlAbt));
        if (!chip.wait_dma_idle(ch, std::chrono::seconds(5))) std::abort();
    }
    return 0;
}
