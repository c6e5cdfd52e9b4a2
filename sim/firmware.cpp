// The power-up firmware of the simulated machine: bus numbers for the
// bridges, an address for every PCI BAR (largest first, so natural alignment
// packs them), bridge windows around what lies behind them, decoding on.
#include <algorithm>
#include <functional>

#include "sim/machine.h"

namespace tarnwick::sim {

namespace {

// Lays out the PCI address space from pci_ and claims_ as they stand, so devices must be attached
// and claimed before the run. run_firmware() writes the bridges' bus numbers, then reserves RAM
// and claimed ranges in two Placers, one for memory and one for I/O. From bus 0 down, assign()
// places the BARs of a segment, sizes the window of each bridge on it with need(), takes that
// window from the same Placers and recurses with fresh Placers confined to it.
constexpr uint64_t kBridgeMemoryGrain = 1ull << 20;
constexpr uint64_t kBridgeIoGrain = 1ull << 12;

// Needs a non-zero `a`. Zero stays zero, so a bridge with nothing behind it asks for no window.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// First-fit placement inside a window, avoiding taken ranges.
class Placer {
public:
    Placer(hal::AddressRange window, std::vector<hal::AddressRange> taken)
        : window_(window), taken_(std::move(taken)) {}

    // Starts at the window's base and jumps past each range in the way until the block fits or
    // leaves the window. With 0xE0000000 to 0xE00017FF taken, 0x1000 bytes at 0x1000 alignment
    // land at 0xE0002000. The result is recorded as taken, so later calls avoid it.
    std::optional<uint64_t> take(uint64_t size, uint64_t align) {
        if (size == 0 || window_.length == 0) return std::nullopt;
        uint64_t at = align_up(window_.base, align);
        while (at >= window_.base && window_.contains(hal::AddressRange{at, size})) {
            const hal::AddressRange r{at, size};
            auto hit = std::find_if(taken_.begin(), taken_.end(), [&](const auto& t) { return t.overlaps(r); });
            if (hit == taken_.end()) {
                taken_.push_back(r);
                return at;
            }
            const uint64_t next = align_up(hit->end(), align);
            if (next <= at) break;
            at = next;
        }
        return std::nullopt;
    }

private:
    hal::AddressRange window_;
    std::vector<hal::AddressRange> taken_;
};

}  // namespace

void Machine::run_firmware() {
    // Bus numbers first, so that configuration cycles reach every bus.
    for (const auto& e : pci_) {
        if (!e.bridge) continue;
        const uint32_t buses = e.location.bus | (e.secondary << 8) | (e.subordinate << 16);
        e.function->config_write(0x18, 4, buses);
    }

    struct Need {
        uint64_t memory = 0;
        uint64_t io = 0;
    };
    // What a bus segment needs in total (BARs, and windows of bridges on it).
    std::function<Need(uint32_t)> need = [&](uint32_t segment) {
        Need n;
        for (const auto& e : pci_) {
            if (e.location.bus != segment) continue;
            if (e.bridge) {
                const Need child = need(e.secondary);
                n.memory += align_up(child.memory, kBridgeMemoryGrain);
                n.io += align_up(child.io, kBridgeIoGrain);
                continue;
            }
            for (unsigned i = 0; i < e.function->bar_count(); ++i) {
                const BarSpec& b = e.function->bar_spec(i);
                if (b.kind == BarSpec::Kind::io) {
                    n.io += b.size;
                } else if (b.kind != BarSpec::Kind::none) {
                    n.memory += b.size;
                }
            }
        }
        return n;
    };

    std::function<void(uint32_t, Placer&, Placer&)> assign = [&](uint32_t segment, Placer& mem, Placer& io) {
        // Every BAR of the segment, largest first.
        struct Item {
            PciHeader* fn;
            unsigned bar;
            BarSpec bar_def;
        };
        std::vector<Item> items;
        for (const auto& e : pci_) {
            if (e.location.bus != segment || e.bridge) continue;
            for (unsigned i = 0; i < e.function->bar_count(); ++i) {
                const BarSpec& b = e.function->bar_spec(i);
                if (b.kind != BarSpec::Kind::none) items.push_back(Item{e.function, i, b});
            }
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const Item& a, const Item& b) { return a.bar_def.size > b.bar_def.size; });
        for (const auto& it : items) {
            const bool is_io = it.bar_def.kind == BarSpec::Kind::io;
            auto at = (is_io ? io : mem).take(it.bar_def.size, it.bar_def.size);
            if (!at) continue;  // left unassigned (and not enabled), as firmware does when space runs out
            it.fn->config_write(pci::kBar0 + 4 * it.bar, 4, static_cast<uint32_t>(*at));
            if (it.bar_def.kind == BarSpec::Kind::memory64)
                it.fn->config_write(pci::kBar0 + 4 * (it.bar + 1), 4, static_cast<uint32_t>(*at >> 32));
            const uint16_t cmd = static_cast<uint16_t>(it.fn->config_read(pci::kCommand, 2));
            it.fn->config_write(pci::kCommand, 2, cmd | (is_io ? pci::kCommandIo : pci::kCommandMemory));
        }
        for (const auto& e : pci_) {
            if (e.location.bus != segment || !e.bridge) continue;
            const Need child = need(e.secondary);
            const uint64_t msize = align_up(child.memory, kBridgeMemoryGrain);
            const uint64_t isize = align_up(child.io, kBridgeIoGrain);
            uint64_t mbase = 0, ibase = 0;
            bool has_mem = false, has_io = false;
            if (msize) {
                if (auto at = mem.take(msize, kBridgeMemoryGrain)) {
                    mbase = *at;
                    has_mem = true;
                }
            }
            if (isize) {
                if (auto at = io.take(isize, kBridgeIoGrain)) {
                    ibase = *at;
                    has_io = true;
                }
            }
            // An empty window has its base above its limit.
            const uint32_t mwin =
                has_mem
                    ? static_cast<uint32_t>(((mbase >> 16) & 0xFFF0) | ((((mbase + msize - 1) >> 16) & 0xFFF0) << 16))
                    : 0x0000FFF0u;
            e.function->config_write(0x20, 4, mwin);
            e.function->config_write(0x24, 4, 0x0000FFF0u);
            if (has_io) {
                e.function->config_write(0x1C, 1, static_cast<uint32_t>((ibase >> 8) & 0xF0));
                e.function->config_write(0x1D, 1, static_cast<uint32_t>(((ibase + isize - 1) >> 8) & 0xF0));
            } else {
                e.function->config_write(0x1C, 1, 0xF0);
                e.function->config_write(0x1D, 1, 0x00);
            }
            Placer cm(has_mem ? hal::AddressRange{mbase, msize} : hal::AddressRange{}, {});
            Placer ci(has_io ? hal::AddressRange{ibase, isize} : hal::AddressRange{}, {});
            assign(e.secondary, cm, ci);
            const uint16_t cmd = static_cast<uint16_t>(e.function->config_read(pci::kCommand, 2));
            e.function->config_write(pci::kCommand, 2,
                                     cmd | pci::kCommandMemory | pci::kCommandIo | pci::kCommandBusMaster);
        }
    };

    std::vector<hal::AddressRange> taken_mem = memory_.ram_ranges();
    std::vector<hal::AddressRange> taken_io;
    for (const auto& c : claims_) {
        for (const auto& full : c.resources.lists) {
            for (const auto& p : full.partials) {
                if (p.length == 0) continue;
                if (p.type == hal::ResourceType::memory) taken_mem.push_back(hal::AddressRange{p.start, p.length});
                if (p.type == hal::ResourceType::port) taken_io.push_back(hal::AddressRange{p.start, p.length});
            }
        }
    }
    taken_io.push_back(hal::AddressRange{0xCF8, 8});
    Placer mem(config_.pci_windows.memory, taken_mem);
    Placer io(config_.pci_windows.io, taken_io);
    assign(0, mem, io);
}

}  // namespace tarnwick::sim
