#include "driver/backends/cpu_models.h"

#include <array>

#include "driver/backends/backend_tables.h"

namespace tarnwick::backends {
namespace {

using enum BackendKind;
using enum InterruptVariant;

constexpr CpuModelRow row(std::u16string_view name, BackendKind backend, int board, std::string_view vendor,
                          std::string_view model, std::int32_t revision, InterruptVariant variant, bool panel_switch,
                          const VendorOps* ops) {
    return CpuModelRow{name, backend, board, vendor, model, revision, variant, panel_switch, ops};
}

// Given as panel_switch_source in the rows below; only XVME654, XVME653 and XVME653U1 take kPanel.
constexpr bool kPanel = true;
constexpr bool kNoPanel = false;

// The 27 rows, in table order.
constinit const std::array<CpuModelRow, 27> kRows = {{
    row(u"XVME674", Xvme674, -1, "XYCOM", "XVME674", 674, Standard, kNoPanel, &kXvme674Ops),
    row(u"XVME655", Universe, 1, "XYCOM", "XVME655", 655, Standard, kNoPanel, &kUniverseOps),
    row(u"GMSV254", Universe, 2, "GMS", "T254", 254, Standard, kNoPanel, &kUniverseOps),
    row(u"VMIVME7587", Universe, 3, "VMIC", "VMIVME-7587", 7587, Standard, kNoPanel, &kUniverseOps),
    row(u"DYNDPC1", Universe, 4, "DYNATEM", "DPC-1", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"GENERIC", Generic, -1, "UNKNOWN", "GENERIC-NONVME", 0, Standard, kNoPanel, &kGenericOps),
    row(u"XVME654", Universe, 5, "XYCOM", "XVME654", 654, Standard, kPanel, &kUniverseOps),
    row(u"BIT3", Bit3, -1, "BIT3", "BIT3-1", 1, Standard, kNoPanel, &kBit3Ops),
    row(u"LDGV5A", Universe, 8, "LDG", "V5A", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"ORVP5", Universe, 9, "OR", "VP5", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"SOL", Universe, 6, "SOLFLOWER", "SFPCI", 1, Shared, kNoPanel, &kUniverseOps),
    row(u"CDCCHP5", Universe, 7, "CDC", "CHEETAHP5", 1, FixedLevel9, kNoPanel, &kUniverseOps),
    row(u"DYNDRC1", Universe, 10, "DYNATEM", "DRC-1", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"CDCNAP5", Universe, 11, "CDC", "NANUKP5", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"SBSV5B", Universe, 12, "SBS", "V5B", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"XVME653", Universe, 13, "XYCOM", "XVME653U2", 653, Standard, kPanel, &kUniverseOps),
    row(u"XVME653U1", Universe, 14, "XYCOM", "XVME653U1", 653, Standard, kPanel, &kUniverseOps),
    row(u"ESI640", Universe, 15, "ESI", "ESI640", 640, Standard, kNoPanel, &kUniverseOps),
    row(u"ELTA586", Universe, 16, "ELTA", "CPU586", 586, Standard, kNoPanel, &kUniverseOps),
    row(u"ORVP7", Universe, 17, "OR", "VP7", 1, Shared, kNoPanel, &kUniverseOps),
    row(u"MXPX2", Universe, 18, "Matrix", "MM-PNTX", 2, Shared, kNoPanel, &kUniverseOps),
    row(u"CTVPPSE", Universe, 19, "Concurrent Tech", "VP PSE", 1, Standard, kNoPanel, &kUniverseOps),
    row(u"THLSPNTX3", Universe, 20, "Thales", "PNTX3", 1, Shared, kNoPanel, &kUniverseOps),
    row(u"VMIVME7740", Universe, 21, "VMIC", "VMIVME-7740", 7740, Standard, kNoPanel, &kUniverseOps),
    row(u"VMIVME7750", Universe, 22, "VMIC", "VMIVME-7750", 7750, Standard, kNoPanel, &kUniverseOps),
    row(u"RADSTONESE1", Tsi148, -1, "RADSTONE", "ScreamingEagle", 1, Standard, kNoPanel, &kTsi148Ops),
    row(u"ESI660", Universe, 23, "ESI", "ESI660", 660, Standard, kNoPanel, &kUniverseOps),
}};

// Only a to z change: u'g' (103) becomes u'G' (71). Other code units, accented letters included,
// come back as they are, so the result does not depend on a locale.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
    // Must come before the loop, which indexes b by the length of a. It also keeps a prefix from
    // matching: "XVME65" is not "XVME655".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace

// This is a view of the live array, not a copy, so a later register_universe_ops shows through it.
std::span<const CpuModelRow> cpu_model_table() { return kRows; }

namespace {
// Scans in table order and returns the first match. The pointer leads into the caller's rows and
// is good only as long as their storage is.
const CpuModelRow* find_in(std::span<const CpuModelRow> rows, std::u16string_view cpu_model) {
    // An empty value matches nothing (the table's terminating row has no name).
    if (cpu_model.empty()) return nullptr;
    for (const CpuModelRow& r : rows)
        if (equal_ignoring_case(r.name, cpu_model)) return &r;
    return nullptr;
}
std::u16string widen(std::string_view text) {
    std::u16string wide;
    // Each byte becomes the code unit of the same value, which suits ASCII names but does not
    // decode UTF-8. Going through unsigned char keeps 0xE9 at 0x00E9, where a signed char would be
    // extended to 0xFFE9.
    for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
}
}  // namespace

const CpuModelRow* find_cpu_model(std::u16string_view cpu_model) { return find_in(kRows, cpu_model); }

// The widened string is a temporary that lives until find_in returns; the result points into the
// table and not into that string.
const CpuModelRow* find_cpu_model(std::string_view cpu_model) { return find_in(kRows, widen(cpu_model)); }

const CpuModelRow* find_cpu_model(std::span<const CpuModelRow> rows, std::u16string_view cpu_model) {
    return find_in(rows, cpu_model);
}

const CpuModelRow* find_cpu_model(std::span<const CpuModelRow> rows, std::string_view cpu_model) {
    return find_in(rows, widen(cpu_model));
}

}  // namespace tarnwick::backends
