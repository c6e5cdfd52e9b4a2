#pragma once
// The property sheet of a master access document as plain values: what its
// thirteen pages' controls hold (radio choices as numbers, check boxes as
// flags, edit controls as their text), copied into the document after every
// change on a page and back into the pages when the document changes.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/core/master_document.h"

namespace tarnwick::assistant {

struct MasterPages {
    // Space
    std::int32_t space = 0;
    std::string user_am;  // hexadecimal
    // Address (figures in the page's radix)
    std::int32_t address_hex = 1;
    std::int32_t by_count = 0;
    std::string start, thru, count;
    // Width/Xfer
    std::int32_t width = 0;
    std::int32_t prefetch = 0;
    // Read and Write
    std::int32_t read_cycle = 0, read_permission = 0;
    std::int32_t write_cycle = 0, write_permission = 0;
    // Cycles
    std::int32_t data_cycles = 0, posted_writes = 0, transfer_type = 0, byte_swap = 0, alignment = 0;
    std::int32_t fair_requests = 0, request_level = 0;
    std::array<bool, kBroadcastSlots> broadcast_slots{};  // broadcast_slots 1-21
    // Bus (the cycle limit in the page's radix)
    std::int32_t debugger_access = 0, bus_hex = 1, engine = 0, bus_release = 0, cycles_limited = 0;
    std::string cycle_limit;
    // RMW (values hexadecimal)
    std::int32_t rmw = 0;
    bool retain_swap = false;
    std::string rmw_compare, rmw_enable, rmw_swap;
    // Errors
    bool log_stop = false, window_message = false, device_data = false;
    std::string message_number;  // decimal
    // Seek
    std::int32_t seek_mode = 0;
    // Format
    std::int32_t conversion = 0, cell_bytes = 0, separator = 0, rows_limited = 0;
    std::string columns;  // decimal
    // Testing (addresses in the Address page's radix, values hexadecimal,
    // intervals and passes decimal)
    std::int32_t timed_operation = 0;
    std::string read_interval, write_interval;
    bool test_bytes = false, test_words = false, test_dwords = false, test_qwords = false;
    std::string test_passes;
    bool test_reading = false, test_writing = false;
    std::string single_address, single_value, fill_value, sub_from, sub_through;
    // Software
    std::string registry_key;

    friend bool operator==(const MasterPages&, const MasterPages&) = default;
};

// Numbers as the pages read them: leading blanks, an optional 0x before
// hexadecimal digits, then digits up to the first other character; text
// without a digit gives 0.  Values wrap to the width of the result.
std::uint32_t parse_page_number(std::string_view text, bool hex);
std::uint64_t parse_page_number64(std::string_view text);
// Numbers as the pages and the resource filename show them: 32-bit fields
// unsigned (an A32 address above 2 GB stays a number in decimal too),
// lower-case hexadecimal without prefix.
std::string format_page_number(std::int32_t value, bool hex);
std::string format_page_number64(std::uint64_t value);

// The message shown when a remote chassis is asked to send window messages.
inline constexpr std::string_view kRemoteWindowMessageRefused =
    "Windows messages on bus errors may only be sent on the local chassis.";

// Copies the pages into the document.  Figures are read in the radix the
// document showed them in (a radix change takes effect for the next
// showing, so switching the radix converts the shown figures).  A field is
// written only when its value differs; the result tells whether any was,
// and `messages` receives what must be shown to the user.
bool copy_pages_into_document(const MasterPages& pages, MasterDocument& doc, std::string_view chassis_root,
                              std::vector<std::string>& messages);

// The pages that show the document.
MasterPages pages_from_document(const MasterDocument& doc);

}  // namespace tarnwick::assistant
