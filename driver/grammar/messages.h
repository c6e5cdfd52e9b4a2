// The texts the parsers report.  They are the system's own wording, kept
// character for character (typos and double blanks included): the assistant's
// operations log and the users' scripts know them.  "%c" is the character at
// the cursor (code 0 at the end of the text), "%d" a signed decimal, "%s" a
// string, "%lx" an upper-case hexadecimal number.
#pragma once

#include <string_view>

namespace tarnwick::grammar::msg {

// Classification.
inline constexpr std::string_view unknown_service =
    "Expected one of ...\\M\\ -master mode ...\\S\\ -slave mode ...\\I\\-interrupt processing or ...\\ alone";
// Each doubled backslash is a C++ escape for a single one, so the reported text reads \M\.. or
// \S\... and takes no argument.
inline constexpr std::string_view single_letter_service =
    "Expected single letter service reqest like \\M\\.. or \\S\\...";
// Fits the rule in parse.h that a name of kinds 1-5 has no backslash after the one that closes its
// service letter. The angle brackets are literal text; only "%" is special to format_message.
inline constexpr std::string_view no_subdirectories =
    "Expected options, not subdirectories, after \\<Tarnwick service>\\....";

// Master and mapped options.
inline constexpr std::string_view master_space_missing = "Need VME space selection after s (sI, sS, sE ...)";
// Passed to parse_space_letter as its unknown_message, because master and slave names advertise
// different letters. The "s" before %c is literal, so a Q after the key prints "sQ is unknown."
inline constexpr std::string_view master_space_unknown =
    "Need valid VME space selection after s (sI, sS, sE, s6, xC, sU(..)...), s%c is unknown.";
// The bracket chooses the number base throughout these options: 10 in round brackets means
// sixteen, 10 in braces means ten.
inline constexpr std::string_view user_am_code = "Expected (hex) or {decimal} user AM code after U";
// The three letters match the values of CycleKind. %c prints only an argument built with
// MessageArg::ch; one built with num or sig would leave the place blank. At the end of the name
// the character is code 0, which is written out too, so the text then ends in a zero byte.
inline constexpr std::string_view read_cycle =
    "After read cycle key 'r', expected one of: Z (none) N (non priv) S (supervisory). Not %c";
// Differs from read_cycle only in the key it names, which is how a user tells the two failures
// apart. Keep the pair in step when the accepted letters change.
inline constexpr std::string_view write_cycle =
    "After write cycle key 'w', expected one of: Z (none) N (non priv) S (supervisory). Not %c";
inline constexpr std::string_view address_bracket =
    "After address cycle key 'A', need (..) hex or {..} decimal address specifier. Not %c";
// The opening bracket and the base are part of the wording, so each number position has a decimal
// and a hex text, and the caller must pick the one for the bracket it has read.
inline constexpr std::string_view address_start_decimal = "Expected a decimal number after a{... Not %c";
inline constexpr std::string_view address_start_hex = "Expected a hex number after a(... Not %c";
// "#" introduces a count and "-" an end address. MasterPart::end is the last address included, so
// a start of 1000h with a count of 100h covers the same range as 1000h-10FFh.
inline constexpr std::string_view address_count_decimal = "Expected a decimal number after a{..#.. Not %c";
inline constexpr std::string_view address_count_hex = "Expected a hex number after a{..#.. Not %c";
inline constexpr std::string_view address_end_decimal = "Expected a decimal number after a{..-.. Not %c";
inline constexpr std::string_view address_end_hex = "Expected a hex number after a{..-.. Not %c";
// Equal limits are not covered by this wording: the end is inclusive, so a start equal to the end
// still names one address.
inline constexpr std::string_view address_end_below_start =
    "The highest included address can't be less than the lowest included address.";
inline constexpr std::string_view address_close =
    "Expected either ( for hex or { for decimal after address range code 'a'. Not %c";
// The order matters because the bank size is judged against the map length, as bank_too_large
// shows, and that length has to be known by then.
inline constexpr std::string_view bank_needs_length =
    "You must first specify a total address space map size, then the bank size.";
inline constexpr std::string_view bank_number = "Expected (hex) or {decimal} bank multiple size after M.";
// Arguments are taken in order: the bank size first, then the map length. With 40000h and 20000h
// it reads "The bank size (40000h) must be less than the map length (20000h)". Swapping them would
// still format, but would state the opposite.
inline constexpr std::string_view bank_too_large = "The bank size (%lxh) must be less than the map length (%lxh)";
// 64K is 10000h, the step in which MasterPart::current_bank counts. A bank of 20000h is two steps;
// 18000h is one and a half and is the sort of value this text prints.
inline constexpr std::string_view bank_multiple = "The bank size must be an even multiple of 64K bytes, not %lxh.";
// The start needs the same 64K alignment as the bank size, meaning its low 16 bits are zero:
// 30000h qualifies, 30800h does not.
inline constexpr std::string_view bank_start_multiple =
    "The VME start address must be an even multiple of 64K to enable VME window sliding (bank switching).";
inline constexpr std::string_view width_open = "Expected ( after T (transfer width specifier). Not %c";
// The digit is a byte count, not the value of TransferWidth: 4 bytes correspond to d32, whose
// value is 3, and 8 bytes to d64, whose value is 4. Only 0, 1 and 2 coincide.
inline constexpr std::string_view width_digit =
    "Expected byte count (1,2,4,8) or 0 (best available) after T( (transfer width specifier). Not %c";
inline constexpr std::string_view width_unterminated = "Unexpected value (%c) in T(..) transfer width specifier.";
inline constexpr std::string_view permission_open = "Expected permissions instructions in () after P 'P(...)'. Not %c";
inline constexpr std::string_view permission_letter = "Expected one or more of KNDPTWRF after p(..). Not %c";
inline constexpr std::string_view permission_close = "Expected ) at the end of P(...). Not %c";
inline constexpr std::string_view cycles_open = "Expected cycle instructions in () after C 'C(CS)'. Not %c";
// This T stands inside C(...) and is a rate, kept in MasterPart::sst_rate; the T of width_open is
// a separate option for the transfer width.
inline constexpr std::string_view cycles_rate = "Expected (hex) or {decimal} desired MB/s transfer rate after T";
inline constexpr std::string_view cycles_letter = "Expected one or more of CPSBLET after c(..). Not %c";
inline constexpr std::string_view cycles_close = "Expected ) at the end of C(...). Not %c";
inline constexpr std::string_view bus_open =
    "Expected ( for hex or { for decimal after I bus grant choice 'I(..)'. Not %c";
// The six letters are those noted beside the values of BusRelease in request.h; a new release mode
// needs its letter in both places.
inline constexpr std::string_view bus_release = "Expected one of SQBDLR inside bus grant choice I(...). Not %c";
// The number limits the cycles per bus hold. In MasterPart::max_cycles_per_hold a 0 means
// unlimited, not "no cycles".
inline constexpr std::string_view bus_count_hex = "Expected a hex max cycles per bus lock value after I(...). Not %c";
inline constexpr std::string_view bus_close_paren = "Expected a ) at the end of a I(...). Not %c";
inline constexpr std::string_view bus_count_decimal =
    "Expected a decimal max cycles per bus lock value after I{...}. Not %c";
inline constexpr std::string_view bus_close_brace = "Expected a } at the end of a I{...}. Not %c";
inline constexpr std::string_view format_open = "Expected ( after format key F 'F(...). Not %c";
inline constexpr std::string_view format_letter = "Expected one of BPSDH after F(.. formatting parameter. Not %c";
// The digit is a byte count, while MasterPart::cell_width_code holds its power of two: 1, 2, 4 and
// 8 bytes become codes 0, 1, 2 and 3.
inline constexpr std::string_view format_width = "Expected byte width 1,2,4 or 8 after F(H. Not %c";
inline constexpr std::string_view format_separator =
    "Expected a C for comma or S for space at the end of a F(H..). Not %c";
inline constexpr std::string_view format_rows = "Expected a Rxx or ) at the end of a F(H..). Not %c";
inline constexpr std::string_view format_columns = "Expected decimal column count after F(HxxR. Not %c";
inline constexpr std::string_view format_close = "Expected ) at the end of format parameter F(.. . Not %c";
inline constexpr std::string_view errors_open = "Expected error handling instructions in () after E 'E(N)'. Not %c";
// The master form of the letters text that parse_error_option takes from its caller. It lists A,
// the device data error, which slave_errors_letter leaves out.
inline constexpr std::string_view master_errors_letter = "Expected one or more of NASMxxx after e(..). Not %c";
// Names no service, so the wording suits master and slave names alike.
inline constexpr std::string_view errors_message_number =
    "Expected decimal windows message number after e(Mxx). Not %c";
inline constexpr std::string_view errors_close = "Expected ) at the end of e(...). Not %c";
inline constexpr std::string_view rmw_open =
    "After RMW/ADOH key 'V', need (..) hex or {..} decimal rmw specifiers. Not %c";
// Takes two arguments in this order: a string for %s, then a character for %c. If they were
// swapped both places would stay blank, since %c ignores a string argument and a character
// argument carries no text for %s.
inline constexpr std::string_view rmw_enable = "Expected a %s RMW enable value after V... Not %c";
// The "xxx," shows how many values come before the failing one: none for enable, one for compare,
// two for swap.
inline constexpr std::string_view rmw_compare = "Expected a %s RMW compare value after V(xxx, ... Not %c";
inline constexpr std::string_view rmw_swap = "Expected a %s RMW swap value after V(xxx,xxx, ... Not %c";
inline constexpr std::string_view rmw_comma = "Expected a comma between values, not %c";
inline constexpr std::string_view rmw_close =
    "Expected either ) for hex or } for decimal after rmw/adoh range code 'V'. Not %c";
inline constexpr std::string_view master_option = "Expected one of SRWATPIF and further options after ..\\M\\.. Not %c";
inline constexpr std::string_view security_conflict = "This request was denied because of a security conflict.";
// The limit of each space comes from vme_space_limit. For A24 it is FFFFFFh, so an end of 1000000h
// is one too high and prints as "1000000h". %lx prints the full 64 bits, so A64 addresses are not
// cut.
inline constexpr std::string_view end_too_high =
    "This request was denied as VME end address %lxh was too high for the address space.";
// p(K) without r or w concerns both directions, which is why it is named here and in the write
// text below.
inline constexpr std::string_view mapped_read_inconsistent =
    "Requesting mapped kernel driver range reservation (p(K), p(rK)) but also read cycle access is inconsistent.";
inline constexpr std::string_view mapped_write_inconsistent =
    "Requesting mapped kernel driver range reservation (p(K), p(wK)) but also write cycle access is inconsistent.";
// The adjacent literals join into one text with a line break inside, so a receiver gets two lines
// from a single report. At 173 characters it fits the 254-character buffer; longer wording would
// be cut there without notice.
inline constexpr std::string_view mapped_unsupported =
    "This particular processor model doesn't support mapping VME memory in this way.\r\n    This may be a "
    "physical limit, or due to this request exceeding a simultaneous map limit.";

// Slave options.
inline constexpr std::string_view slave_space_unknown =
    "Need valid VME space selection after s (sI, sS, sE sU(..)...), s%c is unknown.";
inline constexpr std::string_view slave_cycles = "After slave cycle type 'C', need NSDP. Not %c";
inline constexpr std::string_view lock_missing = "Need bus lock priority value 0,1,2,3,4 after L for VME slave.";
inline constexpr std::string_view lock_range = "The bus lock value must be between 0 and 4, not %c.";
inline constexpr std::string_view slave_bus = "After slave bus choice type 'U', need one of PCRILN. Not %c";
inline constexpr std::string_view base_missing =
    "Need a slave base address after B or Z, like B(...) or Z{...}. Not %c";
inline constexpr std::string_view base_bracket =
    "Need to choose B( or Z( for hex or B{ or Z{ for decimal slave base address. Not %c";
inline constexpr std::string_view base_decimal = "Expected decimal value for address base x in B{x} or Z{x}. Not %c";
inline constexpr std::string_view base_hex = "Expected hex value for address base x in B(x) or Z(x). Not %c";
inline constexpr std::string_view base_close = "Expected B(.. or B{.. or Z{.. or Z(.. to end with ) or }. Not %c";
inline constexpr std::string_view local_missing = "Expected address selection after 'A' like A(..) or A{..}. Not %c";
inline constexpr std::string_view local_bracket =
    "Expected decimal or hex address selection after 'A' like A{..} or A(..). Not %c";
inline constexpr std::string_view local_start_decimal = "Expected decimal address selection after slave A{..}. Not %c";
inline constexpr std::string_view local_start_hex = "Expected deicmal address selection after slave A(..). Not %c";
inline constexpr std::string_view local_count_decimal = "Expected decimal address selection after slave A{#..}. Not %c";
inline constexpr std::string_view local_count_hex = "Expected hex address selection after slave A{#..}. Not %c";
inline constexpr std::string_view local_end_decimal =
    "Expected decimal address selection after - in slave A{xx-yy}. Not %c";
inline constexpr std::string_view local_end_hex = "Expected hex address selection after - in slave A{xx-yy}. Not %c";
inline constexpr std::string_view local_end_below_start = "The top slave address can't be less than the base.";
inline constexpr std::string_view local_close = "Expected ) or } to end slave A address selection. Not %c";
inline constexpr std::string_view no_register_offer = "This processor can not map VME interface control registers.";
inline constexpr std::string_view no_location_monitor = "This processor does not have a VME location monitor 4K space.";
inline constexpr std::string_view slave_permission_open =
    "Need ( after slave permission P, like P(A) or p(d..). Not %c";
inline constexpr std::string_view slave_permission_letter =
    "Need one of AKDPTF after p(.. in slave permissions choice. Not %c";
inline constexpr std::string_view slave_permission_close =
    "Need ) after p(.. in slave permissions choice 'p(...)'. Not %c";
inline constexpr std::string_view swap_open = "Need ( after slave witdth and swapping choice, like T(..). Not %c";
inline constexpr std::string_view swap_letter = "Need t(S) or t(N) after slave witdth and swapping choice. Not %c";
inline constexpr std::string_view swap_close = "Need ) to close slave width swapping choice, like t(S) or t(N). Not %c";
inline constexpr std::string_view slave_errors_letter = "Expected one or more of NSMxxx after e(..). Not %c";
inline constexpr std::string_view slave_option = "Need one of XCKBATP after p(.. in slave permissions choice. Not %c";

// Event options: for each key, in order, nothing after the key, no "(", no
// digits, no ")".
inline constexpr std::string_view low_missing = "Need a low limit or interval after L, not %c";
inline constexpr std::string_view low_open = "Need to choose L( for low limit. Not %c";
// For event 17 EventPart::low_limit is an interval in 100 ns units, so 10000 stands for 1 ms.
inline constexpr std::string_view low_digits = "Expected decimal value for low limit in L(x). Not %c";
inline constexpr std::string_view low_close = "Expected L(..  to end with ). Not %c";
inline constexpr std::string_view high_missing = "Need a low limit or interval after H, not %c";
inline constexpr std::string_view high_open = "Need to choose H( for high limit. Not %c";
inline constexpr std::string_view high_digits = "Expected decimal value for high limit in H(x). Not %c";
inline constexpr std::string_view high_close = "Expected H(..  to end with ). Not %c";
inline constexpr std::string_view event_missing = "Need an event number after I, like B(4). Not %c";
inline constexpr std::string_view event_open = "Need to choose I( for event number. Not %c";
inline constexpr std::string_view event_digits = "Expected decimal value for async_event in B(x). Not %c";
inline constexpr std::string_view event_close = "Expected B(..  to end with ). Not %c";
inline constexpr std::string_view message_missing = "Need a windows message number after M, like M(32000). Not %c";
inline constexpr std::string_view message_open = "Need to choose M( for windows message number. Not %c";
inline constexpr std::string_view message_digits = "Expected decimal value for windows message number in M(x). Not %c";
inline constexpr std::string_view message_close = "Expected M(..  to end with ). Not %c";
inline constexpr std::string_view timeout_missing =
    "Need a timeout value in 100ns units after T, like M(100000000). Not %c";
inline constexpr std::string_view timeout_open = "Need to choose T( for timeout value. Not %c";
// The unit is 100 ns, so 100000000 is 10 seconds. EventPart::timeout is a signed 32-bit value,
// which tops out at 2147483647 units, about 214 seconds.
inline constexpr std::string_view timeout_digits = "Expected decimal value for timeout value in T(x). Not %c";
inline constexpr std::string_view timeout_close = "Expected T(..  to end with ). Not %c";
// The upper bound is an argument, so the text need not change with the number of events: 17 prints
// "I(1).. I(17)".
inline constexpr std::string_view event_range = "Expected I(1).. I(%d), event out of range.";
// The value printed is negative, so build it with MessageArg::sig, which extends the sign to 64
// bits; %d narrows it back to 32 bits and -5 prints as "-5".
inline constexpr std::string_view low_negative = "Expected zero or positive low limit value, not %d.";
// The number printed counts 100 ns units: 10000 here means a tick of 1 ms.
inline constexpr std::string_view timer_resolution =
    "This system's timer can't resolve intervals less than %d 100ns units per tick.";

// Interrupt-processing options.
inline constexpr std::string_view kernel_only_handler =
    "Only kernel mode requests can request direct callbacks on VME interrupts";

}  // namespace tarnwick::grammar::msg
