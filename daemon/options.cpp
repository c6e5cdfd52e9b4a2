#include "daemon/options.h"

#include <cstdlib>

namespace tarnwick::daemon {

ParseResult parse_options(std::span<const char* const> args) {
    Options o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inline_value;
        if (arg.starts_with("--")) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        auto value = [&]() -> std::optional<std::string> {
            if (inline_value) return inline_value;
            if (i + 1 < args.size()) return std::string(args[++i]);
            return std::nullopt;
        };
        // Switches without a value.
        bool* flag = arg == "--help" || arg == "-h" ? &o.help
                     : arg == "--version"           ? &o.version
                     : arg == "--allow-non-empty"   ? &o.allow_non_empty
                                                    : nullptr;
        if (flag != nullptr) {
            if (inline_value) return {std::nullopt, arg + " takes no value"};
            *flag = true;
            continue;
        }
        if (arg != "--state-dir" && arg != "--registry" && arg != "--machine" && arg != "--model" &&
            arg != "--vdrive" && arg != "--device" && arg != "--mount-mode" && arg != "--mount-group" &&
            arg != "--service-user" && arg != "--map-socket" && arg != "--chassis-socket" && arg != "--status-socket" &&
            arg != "--kernelc-files" && arg != "--kernelc-include" && arg != "--kernel-client")
            return {std::nullopt, "unknown option: " + std::string(args[i])};
        const auto v = value();
        if (!v || v->empty()) return {std::nullopt, arg + " needs a value"};
        if (arg == "--state-dir")
            o.state_dir = *v;
        else if (arg == "--registry")
            o.registry = *v;
        else if (arg == "--machine")
            o.machine = *v;
        else if (arg == "--vdrive")
            o.vdrive = *v;
        else if (arg == "--device")
            o.device = *v;
        else if (arg == "--mount-group")
            o.mount_group = *v;
        else if (arg == "--service-user")
            o.service_user = *v;
        else if (arg == "--map-socket")
            o.map_socket = *v;
        else if (arg == "--chassis-socket")
            o.chassis_socket = *v;
        else if (arg == "--status-socket")
            o.status_socket = *v;
        else if (arg == "--kernelc-files")
            o.kernelc_files = *v;
        else if (arg == "--kernelc-include")
            o.kernelc_include = *v;
        else if (arg == "--kernel-client")
            o.kernel_clients.emplace_back(*v);
        else if (arg == "--mount-mode") {
            // Octal permission bits of the files; directories add x where r is given.
            char* end = nullptr;
            const unsigned long mode = std::strtoul(v->c_str(), &end, 8);
            if (end == v->c_str() || *end != '\0' || mode > 0777)
                return {std::nullopt, "--mount-mode needs octal permission bits (for example 0660)"};
            o.mount_mode = static_cast<unsigned>(mode);
        } else
            o.model = *v;
    }
    return {o, {}};
}

std::string usage_text(std::string_view program) {
    std::string p(program);
    return "usage: " + p +
           " [options]\n"
           "Runs the Tarnwick driver host in the foreground until SIGTERM, SIGINT or SIGHUP.\n"
           "\n"
           "  --state-dir DIR   directory for the daemon's state (default: ./state)\n"
           "  --registry FILE   registry file (default: registry.reg in the state directory)\n"
           "  --machine FILE    machine description (default: the built-in machine)\n"
           "  --model NAME      CPU model for this run, in place of the registry's CPU_Model\n"
           "  --vdrive DIR      mount point of the V drive (default: ./V)\n"
           "  --device FILE     the main device node (default: TARNWICK in the state directory)\n"
           "  --mount-mode MODE permission bits of the mounts' files, octal (default: 0660)\n"
           "  --mount-group GRP group of the mounts' files (default: vme if it exists, else yours)\n"
           "  --service-user U  the only user the status strings and service requests answer\n"
           "                    (default: the user tarnwickd runs as)\n"
           "  --map-socket PATH the socket programs ask for their mapped windows' memory\n"
           "                    (default: map.sock in the state directory; same mode and\n"
           "                    group as the mounts)\n"
           "  --chassis-socket PATH\n"
           "                    the chassis control channel of the simulated chassis (the\n"
           "                    tarnwick tool's irq, bus, line, fault, trace and mem; default:\n"
           "                    chassis.sock in the state directory; your user and root only)\n"
           "  --kernelc-files DIR  the only directory tree Kernel C programs' files live in\n"
           "                    (default: kernelc-files in the state directory)\n"
           "  --kernelc-include DIR  where #include finds the Kernel C include files\n"
           "                    (default: those of this installation)\n"
           "  --kernel-client PATH  a kernel client module to load into the driver (may be\n"
           "                    given more than once; the registry's KernelClients value\n"
           "                    lists those of an installed system)\n"
           "  --status-socket PATH\n"
           "                    the socket the tarnwick tool asks for the driver's messages,\n"
           "                    the models, the chassis and the board (default: status.sock\n"
           "                    in the state directory; same mode and group as the mounts)\n"
           "  --allow-non-empty mount over a directory that has entries (or a device node\n"
           "                    file with data); they are hidden while mounted\n"
           "  --version         show the version\n"
           "  --help            show this text\n";
}

}  // namespace tarnwick::daemon
