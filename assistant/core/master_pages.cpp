#include "assistant/core/master_pages.h"

#include "assistant/core/master_name.h"

#include <cinttypes>
#include <cstdio>

namespace tarnwick::assistant {

namespace {

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint64_t parse_number(std::string_view text, bool hex) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (hex && i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit_value(text[i + 2], true) >= 0)
        i += 2;
    std::uint64_t value = 0;
    for (int d; i < text.size() && (d = digit_value(text[i], hex)) >= 0; ++i)
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(d);
    return value;
}

std::int32_t as_field(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Writes a field only when its value differs and remembers that it did.
class Writer {
public:
    template <class T, class V>
    bool operator()(T& field, V value) {
        const T v = static_cast<T>(value);
        if (field == v) return false;
        field = v;
        changed = true;
        return true;
    }
    bool changed = false;
};

}  // namespace

std::uint32_t parse_page_number(std::string_view text, bool hex) {
    return static_cast<std::uint32_t>(parse_number(text, hex));
}
std::uint64_t parse_page_number64(std::string_view text) { return parse_number(text, true); }

std::string format_page_number(std::int32_t value, bool hex) {
    char text[16];
    std::snprintf(text, sizeof text, hex ? "%" PRIx32 : "%" PRIu32, static_cast<std::uint32_t>(value));
    return text;
}

std::string format_page_number64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIx64, value);
    return text;
}

bool copy_pages_into_document(const MasterPages& p, MasterDocument& d, std::string_view chassis_root,
                              std::vector<std::string>& messages) {
    Writer set;
    const bool hex = d.address_hex != 0;
    const bool bus_hex = d.bus_hex != 0;
    auto address = [hex](const std::string& text) { return as_field(parse_page_number(text, hex)); };
    auto decimal = [](const std::string& text) { return as_field(parse_page_number(text, false)); };

    set(d.space, p.space);
    set(d.user_am, as_field(parse_page_number(p.user_am, true)));

    // The Testing page first: a new range moves its addresses.
    set(d.single_address, address(p.single_address));
    set(d.sub_from, address(p.sub_from));
    set(d.sub_through, address(p.sub_through));
    if (set(d.start, address(p.start))) {
        set(d.single_address, d.start);
        set(d.sub_from, d.start);
    }
    if (set(d.thru, address(p.thru))) set(d.sub_through, d.thru);
    if (set(d.count, address(p.count)))
        set(d.sub_through, static_cast<std::uint32_t>(d.single_address) + static_cast<std::uint32_t>(d.count) - 1);
    set(d.address_hex, p.address_hex);
    set(d.by_count, p.by_count);

    set(d.width, p.width);
    set(d.prefetch, p.prefetch);
    set(d.read_cycle, p.read_cycle);
    set(d.read_permission, p.read_permission);
    set(d.write_cycle, p.write_cycle);
    set(d.write_permission, p.write_permission);

    set(d.data_cycles, p.data_cycles);
    set(d.posted_writes, p.posted_writes);
    set(d.transfer_type, p.transfer_type);
    set(d.byte_swap, p.byte_swap);
    set(d.alignment, p.alignment);
    set(d.fair_requests, p.fair_requests);
    set(d.request_level, p.request_level);
    std::uint32_t mask = 0;
    for (int slot = 0; slot < kBroadcastSlots; ++slot)
        if (p.broadcast_slots[static_cast<std::size_t>(slot)]) mask |= 1u << slot;
    set(d.slot_mask, as_field(mask));

    set(d.debugger_access, p.debugger_access);
    set(d.cycle_limit, as_field(parse_page_number(p.cycle_limit, bus_hex)));
    set(d.bus_hex, p.bus_hex);
    set(d.engine, p.engine);
    set(d.bus_release, p.bus_release);
    set(d.cycles_limited, p.cycles_limited);

    set(d.rmw, p.rmw);
    set(d.retain_swap, p.retain_swap ? 1 : 0);
    set(d.rmw_compare, parse_page_number64(p.rmw_compare));
    set(d.rmw_enable, parse_page_number64(p.rmw_enable));
    set(d.rmw_swap, parse_page_number64(p.rmw_swap));

    std::int32_t errors = (p.log_stop ? kErrorLogStop : 0) | (p.device_data ? kErrorDeviceData : 0);
    if (p.window_message) {
        if (is_remote_chassis(chassis_root))
            messages.emplace_back(kRemoteWindowMessageRefused);
        else
            errors |= kErrorWindowMessage;
    }
    set(d.error_bits, errors);
    set(d.window_message, decimal(p.message_number));

    set(d.seek_mode, p.seek_mode);

    set(d.conversion, p.conversion);
    set(d.cell_bytes, p.cell_bytes);
    set(d.separator, p.separator);
    set(d.rows_limited, p.rows_limited);
    // Without a separator the driver takes no row length.
    if (d.separator == 0 && d.rows_limited) set(d.rows_limited, 0);
    set(d.columns, decimal(p.columns));

    set(d.timed_operation, p.timed_operation);
    set(d.read_interval, decimal(p.read_interval));
    set(d.write_interval, decimal(p.write_interval));
    set(d.test_bytes, p.test_bytes ? 1 : 0);
    set(d.test_words, p.test_words ? 1 : 0);
    set(d.test_dwords, p.test_dwords ? 1 : 0);
    set(d.test_qwords, p.test_qwords ? 1 : 0);
    set(d.test_passes, decimal(p.test_passes));
    set(d.test_reading, p.test_reading ? 1 : 0);
    set(d.test_writing, p.test_writing ? 1 : 0);
    set(d.single_value, parse_page_number64(p.single_value));
    set(d.fill_value, parse_page_number64(p.fill_value));

    set(d.registry_key, p.registry_key);
    return set.changed;
}

MasterPages pages_from_document(const MasterDocument& d) {
    MasterPages p;
    const bool hex = d.address_hex != 0;
    p.space = d.space;
    p.user_am = format_page_number(d.user_am, true);
    p.address_hex = d.address_hex;
    p.by_count = d.by_count;
    p.start = format_page_number(d.start, hex);
    p.thru = format_page_number(d.thru, hex);
    p.count = format_page_number(d.count, hex);
    p.width = d.width;
    p.prefetch = d.prefetch;
    p.read_cycle = d.read_cycle;
    p.read_permission = d.read_permission;
    p.write_cycle = d.write_cycle;
    p.write_permission = d.write_permission;
    p.data_cycles = d.data_cycles;
    p.posted_writes = d.posted_writes;
    p.transfer_type = d.transfer_type;
    p.byte_swap = d.byte_swap;
    p.alignment = d.alignment;
    p.fair_requests = d.fair_requests;
    p.request_level = d.request_level;
    for (int slot = 0; slot < kBroadcastSlots; ++slot)
        p.broadcast_slots[static_cast<std::size_t>(slot)] =
            ((static_cast<std::uint32_t>(d.slot_mask) >> slot) & 1u) != 0;
    p.debugger_access = d.debugger_access;
    p.bus_hex = d.bus_hex;
    p.engine = d.engine;
    p.bus_release = d.bus_release;
    p.cycles_limited = d.cycles_limited;
    p.cycle_limit = format_page_number(d.cycle_limit, d.bus_hex != 0);
    p.rmw = d.rmw;
    p.retain_swap = d.retain_swap != 0;
    p.rmw_compare = format_page_number64(d.rmw_compare);
    p.rmw_enable = format_page_number64(d.rmw_enable);
    p.rmw_swap = format_page_number64(d.rmw_swap);
    p.log_stop = (d.error_bits & kErrorLogStop) != 0;
    p.window_message = (d.error_bits & kErrorWindowMessage) != 0;
    p.device_data = (d.error_bits & kErrorDeviceData) != 0;
    p.message_number = format_page_number(d.window_message, false);
    p.seek_mode = d.seek_mode;
    p.conversion = d.conversion;
    p.cell_bytes = d.cell_bytes;
    p.separator = d.separator;
    p.rows_limited = d.rows_limited;
    p.columns = format_page_number(d.columns, false);
    p.timed_operation = d.timed_operation;
    p.read_interval = format_page_number(d.read_interval, false);
    p.write_interval = format_page_number(d.write_interval, false);
    p.test_bytes = d.test_bytes != 0;
    p.test_words = d.test_words != 0;
    p.test_dwords = d.test_dwords != 0;
    p.test_qwords = d.test_qwords != 0;
    p.test_passes = format_page_number(d.test_passes, false);
    p.test_reading = d.test_reading != 0;
    p.test_writing = d.test_writing != 0;
    p.single_address = format_page_number(d.single_address, hex);
    p.single_value = format_page_number64(d.single_value);
    p.fill_value = format_page_number64(d.fill_value);
    p.sub_from = format_page_number(d.sub_from, hex);
    p.sub_through = format_page_number(d.sub_through, hex);
    p.registry_key = d.registry_key;
    return p;
}

}  // namespace tarnwick::assistant
