// Options of master names (M: reads and writes, V: mapped window).
#include <cstdint>

#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/parser_common.h"

namespace tarnwick::grammar {

namespace {

using A = MessageArg;

class MasterParser {
public:
    MasterParser(std::string_view options, ParseHooks& hooks) : c_(options), hooks_(hooks) {}

    bool options() {
        while (!c_.at_end()) {
            const char key = c_.take();
            bool ok = true;
            switch (key) {
                case ' ': break;
                case 'S': ok = space(); break;
                case 'R': ok = cycle(m_.read_cycle, msg::read_cycle); break;
                case 'W': ok = cycle(m_.write_cycle, msg::write_cycle); break;
                case 'A': ok = address(); break;
                case 'M': ok = bank(); break;
                case 'T': ok = width(); break;
                case 'P': ok = permissions(); break;
                case 'C': ok = cycles(); break;
                case 'I': ok = bus(); break;
                case 'F': ok = format(); break;
                case 'E':
                    ok =
                        parse_error_option(c_, hooks_, msg::master_errors_letter, m_.error_handling, m_.window_message);
                    break;
                case 'V': ok = rmw(); break;
                default: report_message(hooks_, msg::master_option, {A::ch(key)}); return false;
            }
            if (!ok) return false;
        }
        return true;
    }

    MasterPart& part() { return m_; }

private:
    bool space() {
        if (c_.at_end()) {
            report_message(hooks_, msg::master_space_missing);
            return false;
        }
        return parse_space_letter(c_, hooks_, msg::master_space_unknown, m_.space, m_.user_am);
    }

    bool cycle(CycleKind& target, std::string_view message) {
        // r or w as the very last character: refused without a message.
        if (c_.at_end()) return false;
        const char x = c_.take();
        switch (x) {
            case 'Z': target = CycleKind::none; return true;
            case 'N': target = CycleKind::non_privileged; return true;
            case 'S': target = CycleKind::supervisory; return true;
            default: report_message(hooks_, message, {A::ch(x)}); return false;
        }
    }

    bool address() {
        const char open = c_.peek();
        if (open != '(' && open != '{') {
            report_message(hooks_, msg::address_bracket, {A::ch(open)});
            return false;
        }
        c_.take();
        const bool decimal = open == '{';
        SeekMode seek = SeekMode::normal;
        if (c_.accept('W')) {
            seek = SeekMode::infinite;
        } else if (c_.accept('Z')) {
            seek = SeekMode::auto_zero;
        }
        std::uint64_t start = 0;
        if (!scan_number64(c_, decimal, start)) {
            report_message(hooks_, decimal ? msg::address_start_decimal : msg::address_start_hex, {A::ch(c_.peek())});
            return false;
        }
        std::uint64_t end = start;
        bool empty = false;
        if (c_.accept('#')) {
            std::uint64_t count = 0;
            if (!scan_number64(c_, decimal, count)) {
                report_message(hooks_, decimal ? msg::address_count_decimal : msg::address_count_hex,
                               {A::ch(c_.peek())});
                return false;
            }
            // A count of 0, or one that runs past the top of the 64-bit space,
            // names no range: refused like an end below the start.
            end = start + count - 1;
            empty = count == 0 || end < start;
        } else if (c_.accept('-')) {
            if (!scan_number64(c_, decimal, end)) {
                report_message(hooks_, decimal ? msg::address_end_decimal : msg::address_end_hex, {A::ch(c_.peek())});
                return false;
            }
        }
        if (empty || end < start) {
            report_message(hooks_, msg::address_end_below_start);
            return false;
        }
        const char close = c_.peek();
        if (close != ')' && close != '}') {
            report_message(hooks_, msg::address_close, {A::ch(close)});
            return false;
        }
        c_.take();
        m_.seek_mode = seek;
        m_.start = start;
        m_.end = end;
        m_.length = end - start + 1;
        m_.bank_size = m_.length;
        return true;
    }

    bool bank() {
        if (m_.length == 0) {
            report_message(hooks_, msg::bank_needs_length);
            return false;
        }
        std::uint64_t size = 0;
        if (!scan_bracketed64(c_, size)) {
            report_message(hooks_, msg::bank_number);
            return false;
        }
        if (size > m_.length) {
            report_message(hooks_, msg::bank_too_large, {A::num(size), A::num(m_.length)});
            return false;
        }
        if ((size & 0xFFFF) != 0) {
            report_message(hooks_, msg::bank_multiple, {A::num(size)});
            return false;
        }
        if ((m_.start & 0xFFFF) != 0) {
            report_message(hooks_, msg::bank_start_multiple);
            return false;
        }
        m_.bank_size = size;
        return true;
    }

    bool width() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::width_open, {A::ch(c_.peek())});
            return false;
        }
        const char digit = c_.peek();
        switch (digit) {
            case '0': m_.width = TransferWidth::best; break;
            case '1': m_.width = TransferWidth::d8; break;
            case '2': m_.width = TransferWidth::d16; break;
            case '4': m_.width = TransferWidth::d32; break;
            case '8': m_.width = TransferWidth::d64; break;
            default: report_message(hooks_, msg::width_digit, {A::ch(digit)}); return false;
        }
        c_.take();
        m_.byte_swap = false;
        m_.unaligned_allowed = false;
        for (;;) {
            if (c_.at_end()) {
                report_message(hooks_, msg::width_unterminated, {A::ch('\0')});
                return false;
            }
            const char x = c_.take();
            switch (x) {
                case ')': return true;
                case 'A': m_.unaligned_allowed = true; break;
                case 'S': m_.byte_swap = true; break;
                case 'N': m_.read_prefetch = 0; break;
                case 'B': m_.read_prefetch = 1; break;
                case '1':
                case '2':
                case '3':
                case '4': m_.read_prefetch = x - '1' + 2; break;
                default: break;  // anything else inside t(...) is skipped
            }
        }
    }

    static bool permission_code(char x, MasterPermission& code) {
        switch (x) {
            case 'A': code = MasterPermission::any; return true;
            case 'K': code = MasterPermission::kernel; return true;
            case 'N': code = MasterPermission::none; return true;
            case 'P': code = MasterPermission::process; return true;
            case 'T': code = MasterPermission::thread; return true;
            case 'D': code = MasterPermission::debugger; return true;
            default: return false;
        }
    }

    bool permissions() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::permission_open, {A::ch(c_.peek())});
            return false;
        }
        bool to_read = true;
        bool to_write = true;
        bool any = false;
        for (;;) {
            const char x = c_.peek();
            MasterPermission code{};
            if (permission_code(x, code)) {
                if (to_read) m_.read_permission = code;
                if (to_write) m_.write_permission = code;
            } else if (x == 'R') {
                to_read = true;
                to_write = false;
            } else if (x == 'W') {
                to_read = false;
                to_write = true;
            } else if (x == 'F') {
                m_.debuggers_refused = true;
            } else {
                break;
            }
            c_.take();
            any = true;
        }
        if (!any) {
            report_message(hooks_, msg::permission_letter, {A::ch(c_.peek())});
            return false;
        }
        if (!c_.accept(')')) {
            report_message(hooks_, msg::permission_close, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    bool cycles() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::cycles_open, {A::ch(c_.peek())});
            return false;
        }
        bool any = false;
        for (bool more = true; more;) {
            const char x = c_.peek();
            switch (x) {
                case '0':
                case '1':
                case '2':
                case '3': m_.request_level = static_cast<std::uint8_t>(x - '0'); break;
                case 'P': m_.program_cycles = true; break;
                case 'D': m_.program_cycles = false; break;
                case 'C': m_.posted_writes = false; break;
                case 'W': m_.posted_writes = true; break;
                case 'F': m_.fair_requests = true; break;
                case 'M': m_.fair_requests = false; break;
                case 'S': m_.transfer_type = TransferType::single; break;
                case 'B': m_.transfer_type = TransferType::block; break;
                case 'L': m_.transfer_type = TransferType::multiblock; break;
                case 'E': m_.transfer_type = TransferType::two_e_vme; break;
                case 'R': m_.transfer_type = TransferType::broadcast_two_e_sst; break;
                case 'T':
                    c_.take();
                    if (!scan_bracketed32(c_, m_.sst_rate)) {
                        report_message(hooks_, msg::cycles_rate);
                        return false;
                    }
                    m_.transfer_type = TransferType::two_e_sst;
                    any = true;
                    continue;
                default: more = false; continue;
            }
            c_.take();
            any = true;
        }
        if (!any) {
            report_message(hooks_, msg::cycles_letter, {A::ch(c_.peek())});
            return false;
        }
        if (!c_.accept(')')) {
            report_message(hooks_, msg::cycles_close, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    bool bus() {
        const char open = c_.peek();
        if (open != '(' && open != '{') {
            report_message(hooks_, msg::bus_open, {A::ch(open)});
            return false;
        }
        c_.take();
        const bool decimal = open == '{';
        const char close = decimal ? '}' : ')';
        for (bool more = true; more;) {
            switch (c_.peek()) {
                case 'A': m_.with_address_only_cycle = true; break;
                case 'M':
                    m_.dma = true;
                    m_.single_vme_address = false;
                    break;
                case 'N':
                    m_.dma = true;
                    m_.single_vme_address = true;
                    break;
                default: more = false; continue;
            }
            c_.take();
        }
        const char release = c_.peek();
        switch (release) {
            case 'D': m_.bus_release = BusRelease::time_or_done; break;
            case 'Q': m_.bus_release = BusRelease::time_and_req_or_done; break;
            case 'B': m_.bus_release = BusRelease::time_and_bclr_or_done; break;
            case 'S': m_.bus_release = BusRelease::time_or_done_and_req; break;
            case 'L': m_.bus_release = BusRelease::locked; break;
            case 'R': m_.bus_release = BusRelease::locked_uninterruptible; break;
            default: report_message(hooks_, msg::bus_release, {A::ch(release)}); return false;
        }
        c_.take();
        m_.max_cycles_per_hold = 0;
        if (c_.peek() != close) {
            std::uint64_t count = 0;
            if (!scan_number64(c_, decimal, count)) {
                report_message(hooks_, decimal ? msg::bus_count_decimal : msg::bus_count_hex, {A::ch(c_.peek())});
                return false;
            }
            m_.max_cycles_per_hold = static_cast<std::uint32_t>(count);
        }
        if (!c_.accept(close)) {
            report_message(hooks_, decimal ? msg::bus_close_brace : msg::bus_close_paren, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    bool format() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::format_open, {A::ch(c_.peek())});
            return false;
        }
        const char kind = c_.peek();
        switch (kind) {
            case 'B': m_.format = DataFormat::binary; break;
            case 'P': m_.format = DataFormat::pretty_print; break;
            case 'D': m_.format = DataFormat::unsigned_decimal; break;
            case 'S': m_.format = DataFormat::signed_decimal; break;
            case 'H': m_.format = DataFormat::hexadecimal; break;
            default: report_message(hooks_, msg::format_letter, {A::ch(kind)}); return false;
        }
        c_.take();
        m_.cell_width_code = 0;
        m_.separator = Separator::none;
        m_.columns = 0;
        if (kind == 'D' || kind == 'S' || kind == 'H') {
            if (!cells()) return false;
        }
        if (!c_.accept(')')) {
            report_message(hooks_, msg::format_close, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    // Width, separator and rows of the D, S and H formats; stops before ")".
    bool cells() {
        const char digit = c_.peek();
        if (digit >= '0' && digit <= '9') {
            switch (digit) {
                case '1': m_.cell_width_code = 0; break;
                case '2': m_.cell_width_code = 1; break;
                case '4': m_.cell_width_code = 2; break;
                case '8': m_.cell_width_code = 3; break;
                default: report_message(hooks_, msg::format_width, {A::ch(digit)}); return false;
            }
            c_.take();
        }
        if (c_.peek() == ')') return true;
        const char sep = c_.peek();
        if (sep == 'C') {
            m_.separator = Separator::comma_blank;
        } else if (sep == 'S') {
            m_.separator = Separator::blank;
        } else {
            report_message(hooks_, msg::format_separator, {A::ch(sep)});
            return false;
        }
        c_.take();
        if (c_.peek() == ')') return true;
        if (!c_.accept('R')) {
            report_message(hooks_, msg::format_rows, {A::ch(c_.peek())});
            return false;
        }
        if (!scan_dec32(c_, m_.columns)) {
            report_message(hooks_, msg::format_columns, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    bool rmw() {
        const char open = c_.peek();
        if (open != '(' && open != '{') {
            report_message(hooks_, msg::rmw_open, {A::ch(open)});
            return false;
        }
        c_.take();
        const bool decimal = open == '{';
        const A radix = A::str(decimal ? "decimal" : "hex");
        std::uint64_t enable = 0;
        std::uint64_t compare = 0;
        std::uint64_t swap = 0;
        if (!scan_number64(c_, decimal, enable)) {
            report_message(hooks_, msg::rmw_enable, {radix, A::ch(c_.peek())});
            return false;
        }
        if (!c_.accept(',')) {
            report_message(hooks_, msg::rmw_comma, {A::ch(c_.peek())});
            return false;
        }
        if (!scan_number64(c_, decimal, compare)) {
            report_message(hooks_, msg::rmw_compare, {radix, A::ch(c_.peek())});
            return false;
        }
        if (!c_.accept(',')) {
            report_message(hooks_, msg::rmw_comma, {A::ch(c_.peek())});
            return false;
        }
        if (!scan_number64(c_, decimal, swap)) {
            report_message(hooks_, msg::rmw_swap, {radix, A::ch(c_.peek())});
            return false;
        }
        const bool retain = c_.accept('R');
        const char close = c_.peek();
        if (close != ')' && close != '}') {
            report_message(hooks_, msg::rmw_close, {A::ch(close)});
            return false;
        }
        c_.take();
        m_.read_modify_write = true;
        m_.retain_swap_value = retain;
        m_.rmw_enable = enable;
        m_.rmw_compare = compare;
        m_.rmw_swap = swap;
        return true;
    }

    Cursor c_;
    ParseHooks& hooks_;
    MasterPart m_{};
};

// Characters of the file for `length` VME bytes, at most what a 32-bit size
// holds.
std::uint32_t formatted_size(const MasterPart& m) {
    if (m.single_vme_address) return kSingleAddressFileSize;
    if (m.length == 0) return 0;
    const std::uint64_t cells = (m.length - 1) / m.layout.bytes_per_cell + 1;
    const std::uint64_t limit = 0xFFFFFFFFu;
    if (cells > limit / m.layout.chars_per_cell) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(cells * m.layout.chars_per_cell);
}

}  // namespace

bool parse_master(Request& request, bool file_io, ParseHooks& hooks) {
    MasterParser parser(option_text(request.name()), hooks);
    if (!parser.options()) return false;
    MasterPart& m = parser.part();

    if (m.single_vme_address) {
        m.length = single_address_bytes(m.width);
        m.end = m.start + m.length - 1;
    }

    request.request_permitted = true;
    if (!hooks.check_master_access(request, m)) {
        request.request_permitted = false;
        report_message(hooks, msg::security_conflict);
        return false;
    }

    if (m.end > vme_space_limit(m.space)) {
        report_message(hooks, msg::end_too_high, {MessageArg::num(m.end)});
        return false;
    }

    m.layout = compute_format_layout(m.format, m.cell_width_code, m.separator, m.columns);

    std::uint32_t size = 0;
    if (file_io) {
        size = formatted_size(m);
    } else {
        if (m.read_permission == MasterPermission::none && m.read_cycle != CycleKind::none) {
            report_message(hooks, msg::mapped_read_inconsistent);
            return false;
        }
        if (m.write_permission == MasterPermission::none && m.write_cycle != CycleKind::none) {
            report_message(hooks, msg::mapped_write_inconsistent);
            return false;
        }
        if (!hooks.vendor_check_master(m)) {
            report_message(hooks, msg::mapped_unsupported);
            return false;
        }
        size = kMappedFileSize;
    }

    request.truncate_name(name_without_extension(request.name()));
    request.kind = file_io ? RequestKind::master : RequestKind::mapped;
    request.vdrive_kind = static_cast<std::uint8_t>(request.kind);
    request.vdrive_file_size = size;
    request.part = m;
    return true;
}

}  // namespace tarnwick::grammar
