#include "driver/backends/generic/mapped_request.h"

#include "driver/backends/common/reporter_sink.h"

namespace tarnwick::backends {

bool mapping_cycles_fit(VendorContext& ctx, const grammar::MasterPart& m) {
    if (m.read_cycle == grammar::CycleKind::none) {
        TW_BACKEND_REPORT(ctx, driver::kReportToRing,
                          "Parameter error: Mapping VME memory requires rS or rN, read cycles can't be disabled.");
        return false;
    }
    if (m.write_cycle == grammar::CycleKind::none) {
        TW_BACKEND_REPORT(ctx, driver::kReportToRing,
                          "Parameter error: Mapping VME memory requires wS or wN, write cycles can't be disabled.");
        return false;
    }
    if (m.read_cycle != m.write_cycle) {
        TW_BACKEND_REPORT(
            ctx, driver::kReportToRing,
            "Parameter error: Mapping VME memory requires rSwS or rNwN, read and write cycles must be the same type.");
        return false;
    }
    if (m.seek_mode != grammar::SeekMode::normal) {
        TW_BACKEND_REPORT(
            ctx, driver::kReportToRing,
            "Parameter error: Mapping VME memory can't use a(w or a(z, no auto zero or wrapping after each cycle.");
        return false;
    }
    return true;
}

std::optional<MappedRange> mapped_range(const grammar::MasterPart& m) {
    const std::uint64_t size = m.bank_size ? m.bank_size : m.length;
    const std::uint64_t offset = std::uint64_t{m.current_bank} << 16;
    if (offset > m.length || size > m.length - offset) return std::nullopt;
    return MappedRange{m.start + offset, size};
}

}  // namespace tarnwick::backends
