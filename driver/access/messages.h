#pragma once
// The texts of access refusals, as the driver's reporter formats them.  The
// master texts come in a read and a write form.

#include <string_view>

namespace tarnwick::access::msg {

// Pairs the two wordings of one refusal. Both take the same placeholders in the same order, so one
// argument list serves either side.
struct Sided {
    std::string_view read;
    std::string_view write;
    std::string_view side(bool write_side) const { return write_side ? write : read; }
};

inline constexpr std::string_view kernel_restrict_master =
    "Only a kernel mode process can restrict VME master access to kernel mode.";
inline constexpr Sided already_shared{"VME read space from %lx to %lx is already shared, it can't be restricted.",
                                      "VME write space from %lx to %lx is already shared, it can't be restricted."};
// Answers a kernel opener that asks for ordinary access to a range held kernel-only; a user opener
// gets kernel_only instead.
inline constexpr Sided kernel_debug_only{
    "VME read space from %lx to %lx is in use and restricted to kernel debug access only.",
    "VME write space from %lx to %lx is in use and restricted to kernel debug access only."};
inline constexpr Sided kernel_only{"VME read space from %lx to %lx is restricted to kernel access only.",
                                   "VME write space from %lx to %lx is restricted to kernel access only."};
// Applies while the holder still admits debuggers. When the holder's permission carries F, a
// debugger is refused too and process_only is the text.
inline constexpr Sided debuggers_or_process{
    "VME read space from %lx to %lx is restricted to debuggers, or process %lx only.",
    "VME write space from %lx to %lx is restricted to debuggers, or process %lx only."};
inline constexpr Sided process_only{"VME read space from %lx to %lx is restricted to process %lx only.",
                                    "VME write space from %lx to %lx is restricted to process %lx only."};
// The holder is printed in hexadecimal, so thread 10 appears as A.
inline constexpr Sided debuggers_or_thread{
    "VME read space from %lx to %lx is restricted to debuggers or thread %lx only.",
    "VME write space from %lx to %lx is restricted to debuggers or thread %lx only."};
inline constexpr Sided kernel_debuggers_or_thread{
    "VME read space from %lx to %lx is restricted to kernel debuggers or thread %lx only.",
    "VME write space from %lx to %lx is restricted to kernel debuggers or thread %lx only."};
inline constexpr Sided unknown_master{"Unknown master mode read permission type: %d (Memory corrupted?)",
                                      "Unknown master mode write permission type: %d (Memory corrupted?)"};

inline constexpr std::string_view slave_disabled = "A supervisory process disabled all VME slave operations.";
inline constexpr std::string_view slave_kernel_restricted =
    "A supervisory process has restricted VME slave operations to kernel mode drivers only.";
inline constexpr std::string_view slave_kernel_restrict =
    "Only a kernel mode process can restrict VME slave operations to kernel mode drivers.";
inline constexpr std::string_view slave_cannot_disable =
    "As there are already ongoing VME slave operations, the VME slave interface can't be disabled.";

// Takes four numbers, the VME bounds and then the local bounds, with both ends inclusive: 10000h
// bytes at local 1000000h end at 100FFFFh.
inline constexpr std::string_view slave_shared =
    "Slave memory from VME %xh thru %xh, physical %xh to %xh is already in use, so can't be reserved exclusively.";
inline constexpr std::string_view slave_kernel_using =
    "A kernel process is already using VME slave memory from %xh thru %xh (local %xh - %xh).";
inline constexpr std::string_view slave_kernel_reserved =
    "VME slave memory from %xh thru %xh, physical %xh - %xh has been reserved to kernel mode drivers only.";
inline constexpr std::string_view slave_process_debuggers =
    "VME slave memory from %xh thru %xh (local %xh - %xh) is blocked to debuggers.";
inline constexpr std::string_view slave_process =
    "VME slave memory from %xh thru %xh (local %xh - %xh) is already reserved to process %xh";
inline constexpr std::string_view slave_thread_debuggers =
    "VME slave memory from %xh thru %xh (local %xh - %xh) is blocked from debugging.";
inline constexpr std::string_view slave_thread =
    "VME slave memory from %xh thru %xh (local %xh -%xh) is reserved by thread %xh";
inline constexpr std::string_view slave_debugger =
    "VME slave memory from %x thru %xh (local %xh - %xh) is open by a debugger, and can't be reserved to a "
    "kernel mode requests.";
inline constexpr std::string_view slave_unknown = "Unknown slave permission type: %d (Memory corrupted?)";

}  // namespace tarnwick::access::msg
