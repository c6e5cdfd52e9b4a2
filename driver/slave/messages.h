#pragma once
// The texts of slave memory refusals, as the driver's reporter formats them.

#include <string_view>

namespace tarnwick::slave::msg {

inline constexpr std::string_view table_full = "Out of nonpaged memory, slave allocation failed.";
inline constexpr std::string_view modulo_mismatch =
    "Can't assign slave memory because: physical addr modulo %xh <> vme addr modulo %xh. (%x != %x)";
inline constexpr std::string_view base_too_high = "The requested VME address starts too high for the named space.";
inline constexpr std::string_view no_space =
    "There was not enough local or VME space both compatible, in range, and now unallocated to accept this request.";
inline constexpr std::string_view io_auto =
    "You must specify the starting local I/O space address for VME exposure. (Auto-assign is for memory only.)";
inline constexpr std::string_view no_pte = "Out of NT PTE resources- MmMapIoSpace failed for the slave ram allocation.";
inline constexpr std::string_view no_contiguous =
    "Couldn't allocate enough contiguous system memory, read about the Tarnwick /MAXMEM option.";
inline constexpr std::string_view not_in_slave_ram =
    "Couldn't find requested physical space from address SlaveRamBase for SlaveRamLength (Only kernel mode can force "
    "allocate lower memory)";
inline constexpr std::string_view map_failed = "Couldn't make a MmMapIoSpace PTE for the slave ram.";
inline constexpr std::string_view lower_existing =
    "Can't lower pre-existing physical map (from %xh to %xh.  See p(N) option.";
inline constexpr std::string_view secondary_too_large =
    "Secondary VME window into pre-existing physical slave memory too large. See p(N) option.";
inline constexpr std::string_view unaligned_local =
    "Can't establish a slave map on an unaligned local base: %xh mod %xh is %xh, not 0.";
inline constexpr std::string_view unaligned_vme =
    "Can't establish a slave map on an unaligned VME base: %xh mod %xh is %xh, not 0.";
inline constexpr std::string_view unaligned_length =
    "Can't establish a slave map for an unaligned VME length: %xh mod %xh is %xh, not 0.";
inline constexpr std::string_view other_options =
    "The VME range %xh - %xh is already mapped with options different than this new request.";
inline constexpr std::string_view partial_overlap =
    "The existing VME slave range %xh - %xh only partially overlaps the requested range %xh - %xh.  Use the p(N) "
    "option to resolve this.";
inline constexpr std::string_view other_memory =
    "Can't assign slave memory because the requested VME space is already mapped within physical addresses %xh - "
    "%xh.";
inline constexpr std::string_view candidates_full =
    "Out of nonpaged memory, can't process this VME slave memory request.";
inline constexpr std::string_view offer_refused =
    "The system couldn't handle offering the particular VME range in the desired way.";
inline constexpr std::string_view system_error = "System error.";
// Not among the driver's historical texts: local I/O ports reach the host's
// devices, so only kernel-mode clients may offer them to the bus.
inline constexpr std::string_view io_kernel_only =
    "Only a kernel mode process can offer local I/O space to VME masters.";
// Not among the driver's historical texts: a range whose end would pass the
// top of the address space is refused instead of wrapping.
inline constexpr std::string_view range_wraps =
    "The slave range from %l64xh for %l64xh bytes runs past the end of the address space.";
// Not among the driver's historical texts: a process maps whole pages, so
// memory that shares a page with memory not its own is not handed to it.
inline constexpr std::string_view page_shared =
    "The slave memory at local %l64xh for %l64xh bytes shares a page with other memory, so it is not mapped into the "
    "process.";

}  // namespace tarnwick::slave::msg
