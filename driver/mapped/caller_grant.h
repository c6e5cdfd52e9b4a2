#pragma once
// The grant a user-mode opener gets for memory it may map into its own
// process: a descriptor of the memory's shared file of its own (opened
// read-only for a read-only grant, so that no peer can map it writable),
// where the memory starts in that file and how long it is.

#include <cstdint>

#include "driver/mapped/caller_mappings.h"
#include "platform/hal/machine.h"
#include "platform/status.h"

namespace tarnwick::mapped {

struct GrantResult {
    platform::NTSTATUS status = platform::STATUS_SUCCESS;
    CallerMapping mapping;  // valid when status is a success
};

// STATUS_NOT_SUPPORTED when the view's bytes cannot be shared with another
// process (no descriptor); STATUS_INSUFFICIENT_RESOURCES when no descriptor
// could be made.
GrantResult make_grant(const hal::RamView& view, std::uint64_t length, bool read_only, GrantOwner owner);

}  // namespace tarnwick::mapped
