// Options of slave names (S: local memory offered to the VME bus).
#include <algorithm>
#include <cstdint>

#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/grammar/parser_common.h"

namespace tarnwick::grammar {

namespace {

using A = MessageArg;
namespace sf = slave_flags;

// Both special blocks, F and M, take this fixed length because their options carry no range of
// their own.
constexpr std::uint32_t kSpecialBlockLength = 4096;

class SlaveParser {
public:
    SlaveParser(std::string_view options, ParseHooks& hooks) : c_(options), hooks_(hooks) {}

    bool options() {
        while (!c_.at_end()) {
            const char key = c_.take();
            bool ok = true;
            switch (key) {
                case ' ': break;
                case 'S': ok = space(); break;
                case 'C': ok = cycle(); break;
                case 'L': ok = lock(); break;
                case 'U': ok = bus(); break;
                case 'B':
                case 'Z': ok = vme_base(key == 'B'); break;
                case 'A':
                case 'I':
                case 'R': ok = local_range(key); break;
                case 'F': ok = registers(); break;
                case 'M': ok = location_monitor(); break;
                case 'K': s_.flags |= sf::kernel_only; break;
                case 'X': s_.flags |= sf::disable_all; break;
                case 'P': ok = permission(); break;
                case 'T': ok = swap(); break;
                case 'E':
                    ok = parse_error_option(c_, hooks_, msg::slave_errors_letter, s_.error_handling, s_.window_message);
                    break;
                default: report_message(hooks_, msg::slave_option, {A::ch(key)}); return false;
            }
            if (!ok) return false;
        }
        return true;
    }

    SlavePart& part() { return s_; }

private:
    void set_lengths(std::uint32_t count) {
        s_.requested_length = count;
        s_.local_length = count;
        s_.vme_length = count;
    }

    bool space() { return parse_space_letter(c_, hooks_, msg::slave_space_unknown, s_.space, s_.user_am); }

    bool cycle() {
        const char x = c_.take();
        std::uint32_t& f = s_.flags;
        switch (x) {
            case 'N': f |= sf::supervisory | sf::non_privileged; return true;
            case 'S': f = (f | sf::supervisory) & ~sf::non_privileged; return true;
            case 'V': f = (f | sf::non_privileged) & ~sf::supervisory; return true;
            case 'P': f |= sf::program_cycles | sf::data_cycles; return true;
            case 'D': f = (f | sf::data_cycles) & ~sf::program_cycles; return true;
            case 'G': f = (f | sf::program_cycles) & ~sf::data_cycles; return true;
            case 'B': f |= sf::blt; return true;
            case 'M': f |= sf::mblt; return true;
            case 'E': f |= sf::two_e_vme; return true;
            case 'T': f |= sf::two_e_sst; return true;
            case 'R': f |= sf::two_e_sst_broadcast; return true;
            case '1':
            case '2':
            case '3': {
                // The rate is a field: the last digit given wins.
                const std::uint32_t bits = (x == '1') ? 1u : (x == '2') ? 3u : 7u;
                f = (f & ~sf::sst_rate_mask) | (bits << 26);
                return true;
            }
            default: report_message(hooks_, msg::slave_cycles, {A::ch(x)}); return false;
        }
    }

    bool lock() {
        if (c_.at_end()) {
            report_message(hooks_, msg::lock_missing);
            return false;
        }
        const char x = c_.take();
        if (x < '0' || x > '4') {
            report_message(hooks_, msg::lock_range, {A::ch(x)});
            return false;
        }
        s_.lock_level = static_cast<std::uint8_t>(x - '0');
        return true;
    }

    bool bus() {
        const char x = c_.take();
        std::uint32_t& f = s_.flags;
        switch (x) {
            case 'P': f |= sf::posted_writes; return true;
            case 'C': f &= ~sf::posted_writes; return true;
            case 'R': f |= sf::read_prefetch; return true;
            case 'I': f &= ~sf::read_prefetch; return true;
            case 'L': f |= sf::lock_local_bus; return true;
            case 'N': f &= ~sf::lock_local_bus; return true;
            default: report_message(hooks_, msg::slave_bus, {A::ch(x)}); return false;
        }
    }

    bool vme_base(bool exact) {
        if (c_.at_end()) {
            report_message(hooks_, msg::base_missing, {A::ch('\0')});
            return false;
        }
        const char open = c_.peek();
        if (open != '(' && open != '{') {
            report_message(hooks_, msg::base_bracket, {A::ch(open)});
            return false;
        }
        c_.take();
        const bool decimal = open == '{';
        std::uint64_t base = 0;
        if (!scan_number64(c_, decimal, base)) {
            report_message(hooks_, decimal ? msg::base_decimal : msg::base_hex, {A::ch(c_.peek())});
            return false;
        }
        const char close = c_.peek();
        if (close != ')' && close != '}') {
            report_message(hooks_, msg::base_close, {A::ch(close)});
            return false;
        }
        c_.take();
        s_.vme_base = base;
        s_.flags |= sf::vme_base_given;
        if (exact) s_.flags |= sf::exact_vme_base;
        return true;
    }

    bool local_range(char key) {
        if (c_.at_end()) {
            report_message(hooks_, msg::local_missing, {A::ch('\0')});
            return false;
        }
        const char open = c_.peek();
        if (open != '(' && open != '{') {
            report_message(hooks_, msg::local_bracket, {A::ch(open)});
            return false;
        }
        c_.take();
        const bool decimal = open == '{';
        bool system_chosen = false;
        std::uint64_t start = 0;
        std::uint64_t count = 1;
        if (c_.accept('#')) {
            system_chosen = true;
            if (!scan_number64(c_, decimal, count)) {
                report_message(hooks_, decimal ? msg::local_count_decimal : msg::local_count_hex, {A::ch(c_.peek())});
                return false;
            }
        } else {
            if (!scan_number64(c_, decimal, start)) {
                report_message(hooks_, decimal ? msg::local_start_decimal : msg::local_start_hex, {A::ch(c_.peek())});
                return false;
            }
            if (c_.accept('#')) {
                if (!scan_number64(c_, decimal, count)) {
                    report_message(hooks_, decimal ? msg::local_count_decimal : msg::local_count_hex,
                                   {A::ch(c_.peek())});
                    return false;
                }
            } else if (c_.accept('-')) {
                std::uint64_t end = 0;
                if (!scan_number64(c_, decimal, end)) {
                    report_message(hooks_, decimal ? msg::local_end_decimal : msg::local_end_hex, {A::ch(c_.peek())});
                    return false;
                }
                if (end < start) {
                    report_message(hooks_, msg::local_end_below_start);
                    return false;
                }
                count = end - start + 1;
            }
        }
        // The lengths are 32-bit; a range that leaves nothing in them offers
        // nothing and is refused like an inverted one.
        const auto length = static_cast<std::uint32_t>(count);
        if (length == 0) {
            report_message(hooks_, msg::local_end_below_start);
            return false;
        }
        const char close = c_.peek();
        if (close != ')' && close != '}') {
            report_message(hooks_, msg::local_close, {A::ch(close)});
            return false;
        }
        c_.take();
        // A later range replaces an earlier one, kind of memory included.
        s_.flags &= ~(sf::system_chosen_memory | sf::slave_ram_relative | sf::local_io_space);
        if (system_chosen) s_.flags |= sf::system_chosen_memory;
        if (key == 'I') s_.flags |= sf::local_io_space;
        if (key == 'R') s_.flags |= sf::slave_ram_relative;
        s_.local_start = start;
        set_lengths(length);
        return true;
    }

    bool registers() {
        std::uint32_t address = 0;
        if (!NT_SUCCESS(hooks_.vendor_control(VC_REGISTER_LOCAL_ADDRESS, 0, &address))) {
            report_message(hooks_, msg::no_register_offer);
            return false;
        }
        s_.flags |= sf::bridge_registers;
        s_.local_start = address;
        set_lengths(kSpecialBlockLength);
        return true;
    }

    bool location_monitor() {
        std::uint32_t present = 0;
        if (!NT_SUCCESS(hooks_.vendor_control(VC_HAS_LOCATION_MONITOR, 0, &present)) || present == 0) {
            report_message(hooks_, msg::no_location_monitor);
            return false;
        }
        s_.flags |= sf::location_monitor | sf::system_chosen_memory;
        s_.local_start = 0;
        set_lengths(kSpecialBlockLength);
        return true;
    }

    static bool permission_code(char x, SlavePermission& code) {
        switch (x) {
            case 'A': code = SlavePermission::any; return true;
            case 'K': code = SlavePermission::kernel; return true;
            case 'P': code = SlavePermission::process; return true;
            case 'T': code = SlavePermission::thread; return true;
            case 'D': code = SlavePermission::debugger; return true;
            case 'N': code = SlavePermission::unrestricted; return true;
            default: return false;
        }
    }

    bool permission() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::slave_permission_open, {A::ch(c_.peek())});
            return false;
        }
        bool any = false;
        for (;;) {
            const char x = c_.peek();
            SlavePermission code{};
            if (permission_code(x, code)) {
                s_.permission = code;
            } else if (x == 'F') {
                s_.debuggers_refused = true;
            } else {
                break;
            }
            c_.take();
            any = true;
        }
        if (!any) {
            report_message(hooks_, msg::slave_permission_letter, {A::ch(c_.peek())});
            return false;
        }
        if (!c_.accept(')')) {
            report_message(hooks_, msg::slave_permission_close, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    bool swap() {
        if (!c_.accept('(')) {
            report_message(hooks_, msg::swap_open, {A::ch(c_.peek())});
            return false;
        }
        const char x = c_.peek();
        if (x == 'S') {
            s_.flags |= sf::byte_swap;
        } else if (x == 'N') {
            s_.flags &= ~sf::byte_swap;
        } else {
            report_message(hooks_, msg::swap_letter, {A::ch(x)});
            return false;
        }
        c_.take();
        if (!c_.accept(')')) {
            report_message(hooks_, msg::swap_close, {A::ch(c_.peek())});
            return false;
        }
        return true;
    }

    Cursor c_;
    ParseHooks& hooks_;
    SlavePart s_{};
};

}  // namespace

bool parse_slave(Request& request, ParseHooks& hooks) {
    SlaveParser parser(option_text(request.name()), hooks);
    if (!parser.options()) return false;
    const SlavePart& s = parser.part();
    request.truncate_name(name_without_extension(request.name()));
    request.kind = RequestKind::slave;
    request.vdrive_kind = static_cast<std::uint8_t>(RequestKind::slave);
    request.vdrive_file_size = std::max(kSlaveMinimumFileSize, s.requested_length);
    request.part = s;
    return true;
}

}  // namespace tarnwick::grammar
