#pragma once
// The control socket's commands about the running daemon:
//
//   status [follow]  the driver's kept reports, one a line; "follow" goes
//                    on with new ones as they come
//   models           the CPU model table, the running row marked
//   chassis          the machine description the daemon runs on
//   info             the running board's model information record
//
// More commands (chassis controls) add themselves the same way.

#include <cstdint>
#include <span>
#include <string>

#include "daemon/control/control_server.h"

namespace tarnwick::daemon {
class Host;
}

namespace tarnwick::daemon::control {

void add_daemon_commands(ControlServer& server, Host& host);

// The model information record as the tool prints it.
std::string describe_system_information(std::span<const std::uint8_t, 284> record);

}  // namespace tarnwick::daemon::control
