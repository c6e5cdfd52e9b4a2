#pragma once
// Readiness and status for a service manager: a datagram to the socket
// named by NOTIFY_SOCKET (systemd's Type=notify protocol), so that units
// ordered after tarnwickd start only once the mounts are there.  Nothing
// happens when the variable is not set.

#include <string_view>

namespace tarnwick::daemon {

// Sends one state line ("READY=1", "STOPPING=1", "STATUS=..."); false when
// there is no manager to tell or it cannot be reached.
bool notify_service_manager(std::string_view state);

// Whether stderr is the journal itself (JOURNAL_STREAM names its device and
// inode): lines written there are logged once, with the priority prefix the
// journal reads, and need no copy through syslog.
bool stderr_is_journal();

}  // namespace tarnwick::daemon
