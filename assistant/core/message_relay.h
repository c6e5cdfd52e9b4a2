#pragma once
// Relays a window message the driver posted to a thread to the message
// endpoint of the process that owns the thread (library/include/tarnwick.h
// describes the endpoint and its record).  Only the process itself counts
// as the endpoint: the listener's peer credentials must name it.

#include <sys/types.h>

#include <optional>

#include "assistant/core/service_records.h"

namespace tarnwick::assistant {

// The process a thread belongs to (its thread group), from /proc.
std::optional<pid_t> process_of_thread(std::uint32_t thread);

// 0, or a negative errno value: -ESRCH no such thread, -ECONNREFUSED the
// process has no endpoint, -EPERM the name is held by another process.
int relay_message(const WindowMessage& message);

}  // namespace tarnwick::assistant
