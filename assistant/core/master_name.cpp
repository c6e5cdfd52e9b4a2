#include "assistant/core/master_name.h"

#include <initializer_list>

#include "assistant/core/master_pages.h"

namespace tarnwick::assistant {

namespace {

// The text of choice `i`, or nothing for a choice out of range (a file
// written by something else may hold one).
std::string_view pick(std::initializer_list<std::string_view> texts, std::int32_t i) {
    return i >= 0 && static_cast<std::size_t>(i) < texts.size() ? texts.begin()[i] : std::string_view{};
}

std::string number(std::int32_t value, bool hex) { return format_page_number(value, hex); }
std::string hex64(std::uint64_t value) { return format_page_number64(value); }

// Bytes of one item of a transfer width (the highest width counts as 8).
std::int32_t item_bytes(std::int32_t width) {
    switch (width) {
        case kWidthD8: return 1;
        case kWidthD16: return 2;
        case kWidthD32: return 4;
        default: return 8;
    }
}

template <class T>
bool set(T& field, T value) {
    if (field == value) return false;
    field = value;
    return true;
}

}  // namespace

bool is_remote_chassis(std::string_view chassis_root) { return chassis_root.empty() || chassis_root[0] != 'V'; }

bool apply_single_address_rule(MasterDocument& d) {
    if (d.engine != kEngineDmaSingleAddress) return false;
    const std::int32_t size = item_bytes(d.width);
    const auto start = static_cast<std::int32_t>(static_cast<std::uint32_t>(d.start) & ~7u);
    const auto thru =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(start) + static_cast<std::uint32_t>(size) - 1);
    bool changed = set(d.start, start);
    changed |= set(d.thru, thru);
    changed |= set(d.count, size);
    changed |= set(d.sub_from, start);
    changed |= set(d.single_address, start);
    changed |= set(d.sub_through, thru);
    changed |= set(d.alignment, 0);
    return changed;
}

std::string master_resource_name(const MasterDocument& d, std::string_view chassis_root) {
    std::string s(chassis_root);
    s += "M\\";

    s += pick({"sI", "sS", "sE", "s6", "sC", "sU"}, d.space);
    if (d.space == kSpaceUserAm) s += "(" + number(d.user_am, true) + ")";

    const bool hex = d.address_hex != 0;
    s += hex ? "a(" : "a{";
    s += pick({"", "w", "z"}, d.seek_mode);
    s += number(d.start, hex);
    s += d.by_count ? "#" + number(d.count, hex) : "-" + number(d.thru, hex);
    s += hex ? ")" : "}";

    if (d.rmw) {
        s += "V(" + hex64(d.rmw_enable) + "," + hex64(d.rmw_compare) + "," + hex64(d.rmw_swap);
        s += d.retain_swap ? "R)" : ")";
    }

    s += pick({"t(1", "t(2", "t(4", "t(8", "t(0"}, d.width);
    if (d.byte_swap == 0) s += "S";
    if (d.alignment != 0) s += "A";
    s += pick({"", "1", "2", "3", "4", "B"}, d.prefetch);
    s += ")";

    const std::initializer_list<std::string_view> cycles = {"N", "S", "Z"};
    s += "r";
    s += pick(cycles, d.read_cycle);
    s += "w";
    s += pick(cycles, d.write_cycle);

    const std::initializer_list<std::string_view> permissions = {"A", "P", "T", "N", "K", "D"};
    s += "p(r";
    s += pick(permissions, d.read_permission);
    s += "w";
    s += pick(permissions, d.write_permission);
    if (d.debugger_access != 0) s += "F";
    s += ")";

    s += d.data_cycles ? "c(D" : "c(P";
    s += d.posted_writes ? "W" : "C";
    s += number(d.request_level, false);
    s += d.fair_requests ? "F" : "M";
    // The rate goes in braces, since a number in parentheses is hexadecimal
    // to the driver.  A broadcast names its rate with T and then R, which
    // selects the broadcast and keeps the rate; the driver's names carry no
    // slot mask, so the mask stays in the document.
    s += pick({"S)", "B)", "L)", "E)", "T{160})", "T{267})", "T{320})", "T{160}R)", "T{267}R)", "T{320}R)"},
              d.transfer_type);

    const bool bus_hex = d.bus_hex != 0;
    s += bus_hex ? "i(" : "i{";
    s += pick({"M", "", "N"}, d.engine);
    s += pick({"D", "Q", "B", "S", "L", "AL", "R", "AR"}, d.bus_release);
    s += d.cycles_limited ? number(d.cycle_limit, bus_hex) : "0";
    s += bus_hex ? ")" : "}";

    s += "f(";
    s += pick({"B", "P", "S", "D", "H"}, d.conversion);
    if (d.conversion >= 2) {
        s += pick({"1", "2", "4", "8"}, d.cell_bytes);
        s += pick({"", "s", "c"}, d.separator);
        // The driver takes a row length only after a separator.
        if (d.rows_limited && d.separator != 0) s += "R" + number(d.columns, false);
    }
    s += ")";

    s += "e(";
    if (d.error_bits & kErrorLogStop) s += "S";
    if (d.error_bits & kErrorDeviceData) s += "A";
    if (d.error_bits & kErrorWindowMessage) s += "M" + number(d.window_message, false);
    if ((d.error_bits & (kErrorLogStop | kErrorDeviceData | kErrorWindowMessage)) == 0) s += "N";
    s += ")";
    return s;
}

const std::string& rebuild_resource_name(MasterDocument& doc, std::string_view chassis_root) {
    apply_single_address_rule(doc);
    doc.resource_name = master_resource_name(doc, chassis_root);
    return doc.resource_name;
}

std::string master_window_title(std::string_view document_title, std::string_view chassis_root) {
    std::string title(document_title);
    if (chassis_root == kLocalChassisRoot) {
        title += " - VME master mode access via File I/O on this chassis";
    } else {
        title += " - VME master mode access via file I/O on remote chassis ";
        title += chassis_root;
    }
    return title;
}

}  // namespace tarnwick::assistant
