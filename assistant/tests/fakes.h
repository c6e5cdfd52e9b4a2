#pragma once
// Test doubles of the assistant's outside world: a service manager that
// keeps its services in a map, and a RAM-disk driver that has a service.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/core/launcher.h"
#include "assistant/core/ram_disk.h"
#include "assistant/core/service_device.h"
#include "assistant/core/service_manager.h"

namespace tarnwick::assistant::testing {

// A fresh directory for one test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw_assistant_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FakeServiceManager : public ServiceManager {
public:
    struct Service {
        ServiceState state = ServiceState::Stopped;
        std::string unit;
        bool enabled = false;
        // States a query gives after a stop was asked for, one per query
        // (the last one stays).
        std::vector<ServiceState> after_stop = {ServiceState::Stopped};
        std::size_t queries_since_stop = 0;
    };

    std::map<std::string, Service> services;
    std::vector<std::string> calls;  // "create tarnwickd", "start helmcraft", ...
    std::optional<std::string> open_error;
    std::map<std::string, std::string> fail;  // "start tarnwickd" -> the error it gives
    std::function<void(const std::string& call)> on_call;
    bool startable = true;

    bool open(std::string& error) override {
        if (open_error) error = *open_error;
        return !open_error;
    }
    bool can_start() const override { return startable; }
    bool create(const UnitSpec& unit, std::string& error) override {
        if (!record("create " + unit.name, error)) return false;
        Service& s = services[unit.name];
        s.unit = unit.text;
        s.enabled = true;
        return true;
    }
    bool start(std::string_view name, std::string& error) override {
        if (!record("start " + std::string(name), error)) return false;
        services.at(std::string(name)).state = ServiceState::Running;
        return true;
    }
    bool stop(std::string_view name, std::string& error) override {
        if (!record("stop " + std::string(name), error)) return false;
        Service& s = services.at(std::string(name));
        s.queries_since_stop = 0;
        s.state = ServiceState::Stopping;
        return true;
    }
    std::optional<ServiceState> state(std::string_view name, std::string& error) override {
        if (!record("state " + std::string(name), error)) return std::nullopt;
        const auto it = services.find(std::string(name));
        if (it == services.end()) return ServiceState::Absent;
        Service& s = it->second;
        if (s.state == ServiceState::Stopping) {
            const std::size_t i = std::min(s.queries_since_stop++, s.after_stop.size() - 1);
            if (s.after_stop[i] != ServiceState::Stopping) s.state = s.after_stop[i];
            return s.after_stop[i];
        }
        return s.state;
    }
    bool remove(std::string_view name, std::string& error) override {
        if (!record("remove " + std::string(name), error)) return false;
        services.erase(std::string(name));
        return true;
    }

    std::size_t count(std::string_view prefix) const {
        std::size_t n = 0;
        for (const std::string& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

private:
    bool record(const std::string& call, std::string& error) {
        calls.push_back(call);
        if (on_call) on_call(call);
        if (const auto it = fail.find(call); it != fail.end()) {
            error = it->second;
            return false;
        }
        return true;
    }
};

// Records what it was asked to start, and answers with `result`.
class RecordingLauncher : public Launcher {
public:
    int launch(const std::vector<std::string>& argv) override {
        launched.push_back(argv);
        return result;
    }
    std::vector<std::vector<std::string>> launched;
    int result = 0;
};

// A RAM-disk driver that exists: it has a service and answers as told.
class FakeRamDisk : public RamDiskDriver {
public:
    std::optional<UnitSpec> service() const override { return UnitSpec{"corvdisk", "[Unit]\n"}; }
    std::unique_ptr<ServiceDevice> open_service_device() override { return nullptr; }
    int find_new_devices() override { return find_result; }
    int format_drive(char) override { return 0; }
    int find_result = 0;
};

}  // namespace tarnwick::assistant::testing
