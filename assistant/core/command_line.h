#pragma once
// The command line of helmcraft: the start mode, the processor model of an
// installation, a document to open, and the settings (long options).
//
//   helmcraft                      the service host when the service manager
//                                  started it and the service is not running
//                                  yet, else the window program
//   helmcraft -install [model]     install (also "=install model")
//   helmcraft -remove              remove
//   helmcraft -HelpUser            the window program
//   helmcraft FILE                 the window program, opening FILE
//
// Switches begin with "-" or "/" and compare without regard to case; a word
// that begins with "/" and is no switch name is a path (a document).  Long
// options (--name VALUE or --name=VALUE) are settings and do not count as
// arguments; --service starts the service host without a service manager.

#include <span>
#include <string>
#include <string_view>

#include "assistant/core/settings.h"

namespace tarnwick::assistant {

enum class StartMode { Service = 0, Window = 1, Install = 2, Remove = 3 };

inline constexpr std::string_view kDefaultModel = "XVME674";
inline constexpr std::size_t kModelLimit = 29;

// What the service start depends on, found out before the arguments are read.
struct StartContext {
    bool started_by_service_manager = false;  // INVOCATION_ID in the environment
    bool service_running = false;             // helmcraft.service is active
};

struct CommandLine {
    StartMode mode = StartMode::Service;
    std::string model = std::string(kDefaultModel);
    std::string document;  // empty: none
    Settings settings;
    bool show_help = false;
    bool show_version = false;
    std::string error;  // a bad long option: what was wrong
};

CommandLine parse_command_line(std::span<const std::string> args, const StartContext& context);

std::string usage_text();

}  // namespace tarnwick::assistant
