#include "assistant/core/command_line.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"

namespace tarnwick::assistant {

namespace {

using platform::iequals;

// The switch named by a word, without its "-" or "/"; empty when the word is
// no switch.  "/" introduces only the switch names this program knows, since
// every other word beginning with it is an absolute path.
std::optional<std::string_view> switch_name(std::string_view word) {
    if (word.size() < 2) return std::nullopt;
    if (word[0] == '-') return word.substr(1);
    if (word[0] != '/') return std::nullopt;
    const std::string_view name = word.substr(1);
    for (const char* known : {"install", "remove", "HelpUser"})
        if (iequals(name, known)) return name;
    return std::nullopt;
}

StartMode at_least(StartMode mode, StartMode floor) {
    return static_cast<int>(mode) < static_cast<int>(floor) ? floor : mode;
}

// Long options that take a value, and where it goes.
std::optional<std::filesystem::path>* path_option(Settings& s, std::string_view name) {
    if (name == "state-dir") return &s.state_dir;
    if (name == "runtime-dir") return &s.runtime_dir;
    if (name == "registry") return &s.registry;
    if (name == "device") return &s.device;
    if (name == "log-file") return &s.log_file;
    if (name == "help-dir") return &s.help_dir;
    return nullptr;
}

std::filesystem::path* plain_path_option(Settings& s, std::string_view name) {
    if (name == "vdrive") return &s.vdrive;
    if (name == "prefix") return &s.prefix;
    if (name == "root") return &s.root;
    return nullptr;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> args, const StartContext& context) {
    CommandLine cl;
    // Decided before the arguments are read; any argument then raises it.
    cl.mode = context.started_by_service_manager && !context.service_running ? StartMode::Service : StartMode::Window;
    bool model_expected = false;
    bool service_forced = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word.starts_with("--") && word.size() > 2) {
            std::string name = word.substr(2);
            std::optional<std::string> value;
            if (const auto eq = name.find('='); eq != std::string::npos) {
                value = name.substr(eq + 1);
                name.resize(eq);
            }
            if (name == "service" || name == "help" || name == "version") {
                if (value) {
                    cl.error = "option --" + name + " takes no value";
                    return cl;
                }
                if (name == "service") service_forced = true;
                if (name == "help") cl.show_help = true;
                if (name == "version") cl.show_version = true;
                continue;
            }
            auto* optional_target = path_option(cl.settings, name);
            auto* plain_target = plain_path_option(cl.settings, name);
            if (!optional_target && !plain_target) {
                cl.error = "unknown option --" + name;
                return cl;
            }
            if (!value) {
                if (i + 1 >= args.size()) {
                    cl.error = "option --" + name + " needs a value";
                    return cl;
                }
                value = args[++i];
            }
            if (value->empty()) {
                cl.error = "option --" + name + " needs a value";
                return cl;
            }
            if (optional_target) *optional_target = *value;
            if (plain_target) *plain_target = *value;
            continue;
        }
        if (const auto name = switch_name(word)) {
            if (iequals(*name, "install")) {
                cl.mode = StartMode::Install;
                model_expected = true;
            } else if (iequals(*name, "remove")) {
                cl.mode = StartMode::Remove;
            } else {
                // -HelpUser, and switches of the toolkit's own.
                cl.mode = at_least(cl.mode, StartMode::Window);
            }
            continue;
        }
        if (iequals(word, "=install")) {
            cl.mode = StartMode::Install;
            model_expected = true;
            continue;
        }
        if (model_expected) {
            cl.model = word.substr(0, kModelLimit);
            model_expected = false;
            continue;
        }
        cl.document = word;
        cl.mode = at_least(cl.mode, StartMode::Window);
    }
    if (service_forced && cl.mode == StartMode::Window && cl.document.empty()) cl.mode = StartMode::Service;
    if (service_forced && cl.mode != StartMode::Service) cl.error = "--service takes no other arguments";
    return cl;
}

std::string usage_text() {
    return "usage: helmcraft [options]                  the window program (the service host under systemd)\n"
           "       helmcraft [options] FILE             the window program, opening FILE\n"
           "       helmcraft [options] -install [MODEL] install the system (MODEL: the processor model, XVME674)\n"
           "       helmcraft [options] -remove          remove it\n"
           "       helmcraft [options] --service        the service host, without a service manager\n"
           "options:\n"
           "  --state-dir DIR    the daemon's state directory (/var/lib/tarnwick)\n"
           "  --runtime-dir DIR  sockets and the main device node (/run/tarnwick, or the state directory)\n"
           "  --registry FILE    the registry file (/etc/tarnwick/registry.reg, or in the state directory)\n"
           "  --device FILE      the main device node (TARNWICK in the runtime directory)\n"
           "  --log-file FILE    the local operations log (TarnwickLog.txt in the state directory)\n"
           "  --vdrive DIR       the local V drive (/run/tarnwick/V)\n"
           "  --help-dir DIR     the help pages\n"
           "  --prefix DIR       where -install puts the system (/usr/local)\n"
           "  --root DIR         the file system -install and -remove work on (/)\n"
           "  --help, --version\n";
}

}  // namespace tarnwick::assistant
