// Status values the grammar uses (the result of Vendor_Control).  They come
// from the platform layer when it is part of the build; the fallback keeps
// the library buildable on its own with the same numbers.
#pragma once

#include <cstdint>

#if defined(TARNWICK_GRAMMAR_HAVE_PLATFORM)
#include "platform/status.h"
namespace tarnwick::grammar {
using platform::NT_SUCCESS;
using platform::NTSTATUS;
using platform::STATUS_NOT_SUPPORTED;
using platform::STATUS_SUCCESS;
}  // namespace tarnwick::grammar
#else
namespace tarnwick::grammar {
using NTSTATUS = std::uint32_t;
inline constexpr NTSTATUS STATUS_SUCCESS = 0x00000000;
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
constexpr bool NT_SUCCESS(NTSTATUS status) { return static_cast<std::int32_t>(status) >= 0; }
}  // namespace tarnwick::grammar
#endif
