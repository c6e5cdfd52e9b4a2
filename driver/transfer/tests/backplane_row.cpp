/*
 * Moves the data of one transfer record over a simulated bus, in single cycles through the master
 * a test has set. For a write, the file data is first parsed into VME bytes and then sent; for a
 * read, the bytes are fetched and then formatted into the caller's buffer. In both directions the
 * reported count is in file characters, not in bus bytes.
 */
#include "driver/transfer/tests/backplane_row.h"

#include <algorithm>
#include <vector>

#include "driver/transfer/offset_map.h"
#include "driver/transfer/text_format.h"
#include "driver/transfer/tests/test_row.h"
#include "sim/vme/address_modifier.h"

namespace tarnwick::transfer::testing {
namespace {

using namespace platform;
namespace vme = sim::vme;
namespace am = sim::vme::am;

// Not owned: the test clears it before its master goes away. While it is null, each pass ends with
// a data error.
sim::vme::Master* g_master = nullptr;

// Read and write cycles are chosen separately, so one file can use different modifiers for the two
// directions. Spaces other than A16 and A24 use the A32 modifiers.
std::uint8_t address_modifier(const grammar::MasterPart& m, bool write) {
    const bool super = (write ? m.write_cycle : m.read_cycle) == grammar::CycleKind::supervisory;
    switch (m.space) {
        case grammar::VmeSpace::a16: return super ? am::kA16Super : am::kA16NonPriv;
        case grammar::VmeSpace::a24: return super ? am::kA24SuperData : am::kA24NonPrivData;
        default: return super ? am::kA32SuperData : am::kA32NonPrivData;
    }
}

}  // namespace

void set_backplane_master(sim::vme::Master* master) { g_master = master; }

// Runs the pass cycle by cycle; stops at the first cycle that ends with an
// error when the file asked for error handling.
void backplane_transfer(backends::VendorContext&, backends::TransferRecord& t, const grammar::MasterPart& m,
                        std::uint32_t, backends::TransferResult& result) {
    result.bytes_done = 0;
    if (g_master == nullptr) {
        result.status = STATUS_DEVICE_DATA_ERROR;
        return;
    }
    const std::uint8_t am = address_modifier(m, t.write);
    // Widths of 8 bytes are carried out as 4-byte cycles.
    const std::uint64_t unit = width_bytes(m.width) > 4 ? 4 : width_bytes(m.width);
    const std::uint64_t base = m.start + t.vme_start;
    std::vector<std::uint8_t> data(t.vme_count, 0xFF);
    std::size_t produced = t.vme_count;
    std::size_t consumed = 0;
    if (t.write) {
        parse_for_write(t, m, t.file_offset, data, produced, consumed);
    }
    std::uint64_t moved = 0;
    while (moved < produced) {
        const std::uint64_t address = base + moved;
        // With 2-byte units, 3 bytes from 100011h go as one byte at 100011h and one word at
        // 100012h.
        const std::uint64_t n = (address % unit == 0 && produced - moved >= unit) ? unit : 1;
        auto bytes = std::as_writable_bytes(std::span(data).subspan(moved, n));
        const vme::Result r = t.write ? g_master->write(am, address, bytes) : g_master->read(am, address, bytes);
        // With error handling off, a failed cycle counts as moved and the loop goes on.
        if (!r.ok() && m.error_handling != 0) {
            result.bus_error = true;
            break;
        }
        moved += n;
    }
    if (t.write) {
        // Characters that stand for what reached the bus.
        const std::uint64_t cells_chars = moved / m.layout.bytes_per_cell * m.layout.chars_per_cell;
        // After a stop, only whole cells count: 3 bytes sent at 2 bytes and 6 characters per cell
        // give 6 characters.
        result.bytes_done = static_cast<std::uint32_t>(moved == produced ? consumed : std::min<std::uint64_t>(consumed, cells_chars));
    } else {
        format_for_read(t, m, t.file_offset, t.vme_start, std::span(data).first(moved), result);
    }
    result.status = result.bus_error ? STATUS_DEVICE_DATA_ERROR : STATUS_SUCCESS;
}

}  // namespace tarnwick::transfer::testing
