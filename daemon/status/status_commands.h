#pragma once
// The status socket's commands, about the running daemon (its socket is a
// daemon/socket command server with the mounts' mode and group):
//
//   status [follow]  the driver's kept reports, one a line; "follow" goes
//                    on with new ones as they come, until stopped
//   models           the CPU model table, the running row marked
//   chassis          the machine description the daemon runs on
//   info             the running board's model information record

#include <string>
#include <vector>

#include "daemon/socket/command_channel.h"

namespace tarnwick::daemon {

class Host;

class StatusCommands {
public:
    explicit StatusCommands(Host& host) : host_(host) {}

    // Runs one command and answers on the channel (lines, then done or
    // failed).
    void run(const std::vector<std::string>& words, CommandChannel& channel);

private:
    void status(const std::vector<std::string>& words, CommandChannel& channel);

    Host& host_;
};

}  // namespace tarnwick::daemon
