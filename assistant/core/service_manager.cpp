#include "assistant/core/service_manager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/unique_fd.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

int run_command(const std::vector<std::string>& argv, std::string& output) {
    output.clear();
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    platform::UniqueFd reader(fds[0]), writer(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        ::dup2(writer.get(), STDOUT_FILENO);
        ::dup2(writer.get(), STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    writer.reset();
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) return -1;
    return WEXITSTATUS(status);
}

SystemdServiceManager::SystemdServiceManager(fs::path root, CommandRunner runner)
    : root_(std::move(root)), offline_(fs::weakly_canonical(root_) != "/"), runner_(std::move(runner)) {}

fs::path SystemdServiceManager::unit_path(std::string_view name) const {
    return root_ / "etc/systemd/system" / (std::string(name) + ".service");
}

bool SystemdServiceManager::systemctl(std::vector<std::string> args, std::string& error, std::string* output) {
    args.insert(args.begin(), "systemctl");
    if (offline_) args.insert(args.begin() + 1, "--root=" + root_.string());
    std::string text;
    const int status = runner_(args, text);
    if (output) *output = text;
    if (status == 0) return true;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    error = status < 0 ? "systemctl could not be run" : text.empty() ? "systemctl failed" : text;
    return false;
}

bool SystemdServiceManager::open(std::string& error) {
    if (offline_) return true;
    // The test sd_booted() makes: systemd runs this system.
    std::error_code ec;
    if (!fs::is_directory("/run/systemd/system", ec)) {
        error = "this system is not running systemd";
        return false;
    }
    return true;
}

bool SystemdServiceManager::create(const UnitSpec& unit, std::string& error) {
    const fs::path path = unit_path(unit.name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << unit.text;
        if (!out.flush()) {
            error = temporary.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        error = path.string() + ": " + ec.message();
        return false;
    }
    if (!offline_ && !systemctl({"daemon-reload"}, error)) return false;
    return systemctl({"enable", unit.name + ".service"}, error);
}

bool SystemdServiceManager::start(std::string_view name, std::string& error) {
    if (offline_) {
        error = "services of " + root_.string() + " cannot be started from this system";
        return false;
    }
    return systemctl({"start", std::string(name) + ".service"}, error);
}

bool SystemdServiceManager::stop(std::string_view name, std::string& error) {
    if (offline_) return true;
    return systemctl({"stop", "--no-block", std::string(name) + ".service"}, error);
}

std::optional<ServiceState> SystemdServiceManager::state(std::string_view name, std::string& error) {
    std::error_code ec;
    if (offline_) return fs::exists(unit_path(name), ec) ? ServiceState::Stopped : ServiceState::Absent;
    std::string output;
    if (!systemctl({"show", "--property=LoadState,ActiveState", std::string(name) + ".service"}, error, &output))
        return std::nullopt;
    auto value = [&](std::string_view key) {
        const auto at = output.find(std::string(key) + "=");
        if (at == std::string::npos) return std::string();
        const auto start = at + key.size() + 1;
        return output.substr(start, output.find('\n', start) - start);
    };
    const std::string load = value("LoadState");
    const std::string active = value("ActiveState");
    if (load == "not-found") return ServiceState::Absent;
    if (active == "active" || active == "reloading") return ServiceState::Running;
    if (active == "activating") return ServiceState::Starting;
    if (active == "deactivating") return ServiceState::Stopping;
    if (active == "failed") return ServiceState::Failed;
    return ServiceState::Stopped;
}

bool SystemdServiceManager::remove(std::string_view name, std::string& error) {
    const std::string unit = std::string(name) + ".service";
    if (!systemctl({"disable", unit}, error)) return false;
    std::error_code ec;
    fs::remove(unit_path(name), ec);
    if (ec) {
        error = unit_path(name).string() + ": " + ec.message();
        return false;
    }
    if (!offline_) {
        std::string ignored;
        systemctl({"daemon-reload"}, ignored);
    }
    return true;
}

}  // namespace tarnwick::assistant
