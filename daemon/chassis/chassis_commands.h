#pragma once
// The commands of the chassis control channel, run against a simulated
// chassis: interrupts, the other master's cycles, the lines, faults, the
// bus trace, far-side memory and the chassis' description.  docs/chassis-
// tool.md lists them with their arguments.

#include <string>
#include <vector>

#include "daemon/socket/command_channel.h"
#include "sim/chassis/chassis_control.h"

namespace tarnwick::daemon {

class ChassisCommands {
public:
    explicit ChassisCommands(sim::chassis::ChassisControl& control) : control_(control) {}

    // Runs one command (its words) and answers on the channel, ending with a
    // done or failed record (unless the client went away).
    void run(const std::vector<std::string>& words, CommandChannel& channel);

private:
    void irq(const std::vector<std::string>& words, CommandChannel& channel);
    void bus(const std::vector<std::string>& words, CommandChannel& channel);
    void line(const std::vector<std::string>& words, CommandChannel& channel);
    void fault(const std::vector<std::string>& words, CommandChannel& channel);
    void trace(const std::vector<std::string>& words, CommandChannel& channel);
    void mem(const std::vector<std::string>& words, CommandChannel& channel);

    sim::chassis::ChassisControl& control_;
};

}  // namespace tarnwick::daemon
