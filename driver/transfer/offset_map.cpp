#include "driver/transfer/offset_map.h"

namespace tarnwick::transfer {

using grammar::CycleKind;
using grammar::DataFormat;
using grammar::MasterPart;
using grammar::MasterPermission;
using grammar::SeekMode;
using platform::STATUS_END_OF_FILE;
using platform::STATUS_SUCCESS;

// The best width counts as 8 bytes, the same as d64.
std::uint32_t width_bytes(grammar::TransferWidth width) {
    switch (width) {
        case grammar::TransferWidth::d8: return 1;
        case grammar::TransferWidth::d16: return 2;
        case grammar::TransferWidth::d32: return 4;
        case grammar::TransferWidth::best:
        case grammar::TransferWidth::d64: return 8;
    }
    return 1;
}

// Works in whole cells or lines. With 6 characters for 2 bytes, file offset 8 falls in cell 1 and
// gives VME offset 2, or 3 with `end`.
std::uint64_t file_to_vme(std::uint64_t file_offset, const MasterPart& master, bool end) {
    if (master.format == DataFormat::binary) return file_offset;
    const grammar::FormatLayout& l = master.layout;
    // A count of 0 is taken as 1, which keeps the division below defined.
    const std::uint64_t cpc = l.chars_per_cell ? l.chars_per_cell : 1;
    const std::uint64_t bpc = l.bytes_per_cell ? l.bytes_per_cell : 1;
    return (file_offset / cpc) * bpc + (end ? bpc - 1 : 0);
}

MapResult map_range(const MasterPart& master, TransferRecord& t, std::uint32_t bytes_done) {
    auto nothing = [&](platform::NTSTATUS status) {
        t.length = 0;
        t.vme_count = 0;
        return MapResult{true, status};
    };
    if (t.length == 0) return nothing(STATUS_SUCCESS);
    if (master.length == 0) return nothing(STATUS_END_OF_FILE);

    const CycleKind cycle = t.write ? master.write_cycle : master.read_cycle;
    const MasterPermission permission = t.write ? master.write_permission : master.read_permission;
    if (cycle == CycleKind::none || permission == MasterPermission::none) return MapResult{false, STATUS_SUCCESS};

    if (master.seek_mode == SeekMode::auto_zero) {
        // Every request starts at the range's start; a resumed pass goes on
        // after what the request's earlier passes moved.
        t.file_offset = bytes_done;
        t.end_offset = bytes_done + t.length - 1;
    }

    if (master.single_vme_address) {
        // Every cycle goes to the start address; the count is the VME span of
        // the file range in whole transfer-width units.
        const std::uint64_t span =
            file_to_vme(t.end_offset, master, true) - file_to_vme(t.file_offset, master, false) + 1;
        const std::uint64_t unit = width_bytes(master.width);
        t.vme_start = 0;
        t.vme_count = span - span % unit;
        if (t.vme_count == 0) return nothing(STATUS_SUCCESS);
        t.vme_end = t.vme_count - 1;
        return MapResult{true, STATUS_SUCCESS};
    }

    t.vme_start = file_to_vme(t.file_offset, master, false);
    t.vme_end = file_to_vme(t.end_offset, master, true);
    if (t.vme_start > t.vme_end) return nothing(STATUS_END_OF_FILE);
    t.vme_count = t.vme_end - t.vme_start + 1;

    if (master.seek_mode == SeekMode::infinite) {
        if (t.vme_start >= master.length) {
            t.vme_start %= master.length;
            t.vme_end = t.vme_start + t.vme_count - 1;
        }
    } else if (t.vme_start >= master.length) {
        return nothing(bytes_done > 0 ? STATUS_SUCCESS : STATUS_END_OF_FILE);
    }
    // Whatever the seek mode, the pass stays inside the range the open's
    // access checks approved.
    if (t.vme_end >= master.length) {
        t.vme_end = master.length - 1;
        t.vme_count = t.vme_end - t.vme_start + 1;
    }
    return MapResult{true, STATUS_SUCCESS};
}

}  // namespace tarnwick::transfer
