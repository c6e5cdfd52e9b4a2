#pragma once
// The service manager behind an interface: systemd through systemctl on a
// real system, a fake in tests.  A service is named by its unit name
// without ".service".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::assistant {

struct UnitSpec {
    std::string name;  // "tarnwickd"
    std::string text;  // the unit file
};

enum class ServiceState { Absent, Stopped, Starting, Running, Stopping, Failed };

class ServiceManager {
public:
    virtual ~ServiceManager() = default;
    // Whether the manager can be reached at all; error says why not.
    virtual bool open(std::string& error) = 0;
    // Whether its services run on this system now (not for an image being
    // prepared, whose services start when it boots).
    virtual bool can_start() const { return true; }
    // Writes the unit and enables it (started at every boot).
    virtual bool create(const UnitSpec& unit, std::string& error) = 0;
    virtual bool start(std::string_view name, std::string& error) = 0;
    // Asks the service to stop without waiting for it; false when refused.
    virtual bool stop(std::string_view name, std::string& error) = 0;
    // nullopt when the state could not be read (error says why).
    virtual std::optional<ServiceState> state(std::string_view name, std::string& error) = 0;
    // Disables the service and removes its unit.
    virtual bool remove(std::string_view name, std::string& error) = 0;
};

// Runs a program with an argument vector and gives its exit status (-1 when
// it could not run) and its output.
using CommandRunner = std::function<int(const std::vector<std::string>& argv, std::string& output)>;
int run_command(const std::vector<std::string>& argv, std::string& output);

// systemd: unit files in <root>/etc/systemd/system.  On the running system
// (root "/") through systemctl; for another root (an image being prepared)
// units are written and enabled offline, and nothing can be started there.
class SystemdServiceManager : public ServiceManager {
public:
    explicit SystemdServiceManager(std::filesystem::path root = "/", CommandRunner runner = run_command);

    bool can_start() const override { return !offline_; }
    bool open(std::string& error) override;
    bool create(const UnitSpec& unit, std::string& error) override;
    bool start(std::string_view name, std::string& error) override;
    bool stop(std::string_view name, std::string& error) override;
    std::optional<ServiceState> state(std::string_view name, std::string& error) override;
    bool remove(std::string_view name, std::string& error) override;

    std::filesystem::path unit_path(std::string_view name) const;

private:
    bool systemctl(std::vector<std::string> args, std::string& error, std::string* output = nullptr);

    std::filesystem::path root_;
    bool offline_;
    CommandRunner runner_;
};

}  // namespace tarnwick::assistant
