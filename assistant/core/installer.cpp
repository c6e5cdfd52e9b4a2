#include "assistant/core/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "assistant/core/install_files.h"
#include "assistant/core/install_values.h"
#include "assistant/core/units.h"
#include "assistant/core/wake_endpoint.h"
#include "platform/registry.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDriverShown = "Tarnwick";
constexpr const char* kAssistantShown = "Helmcraft";
// The RAM-disk driver's unit when it has none of its own to name.
constexpr const char* kRamDiskUnit = "corvdisk";

fs::path installed(const InstallOptions& o, const fs::path& relative) { return o.prefix / relative; }

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

// The install directory value: where the help pages and the docs went.
std::string install_directory(const InstallOptions& o) { return (o.prefix / "share/doc/tarnwick").string() + "/"; }

}  // namespace

fs::path Installer::record_path(const fs::path& prefix) { return prefix / "share/tarnwick/installed-files"; }

bool Installer::install(const InstallOptions& o) {
    remove(o, true);
    if (!copy_files(o)) return false;

    std::string error;
    if (!services_.open(error)) {
        reporter_.report(kIconStop, "OpenSCManager failed - %s", error.c_str());
        return false;
    }
    if (!create_unit(kDriverShown, driver_unit(o.prefix))) return false;
    const bool values_written = write_values(o);

    // Services start now, except for the models that start only when the
    // machine boots, and in an image being prepared (nothing of it runs).
    const bool start = !is_reboot_only_model(o.model) && services_.can_start();
    if (start) {
        if (!start_unit(kDriverShown, kDriverUnit)) return false;
        // Give the driver host time to mount its drive and device.
        sleep_(std::chrono::seconds(5));
    }

    if (const auto unit = ram_disk_.service()) {
        if (!create_unit(kRamDiskServiceName, *unit)) return false;
    }
    if (!platform::NT_SUCCESS(registry_.create_key(kRamDiskParametersKey))) {
        reporter_.report(kIconStop, "Couldn't add the parameters subkey to the VME Ram disk stub.");
        remove(o, true);
        return false;
    }
    if (const auto unit = ram_disk_.service(); unit && start) {
        if (!start_unit(kRamDiskServiceName, unit->name)) return false;
    }

    if (!create_unit(kAssistantShown, assistant_unit(o.prefix))) return false;
    if (start && !start_unit(kAssistantShown, kAssistantUnit)) return false;

    write_desktop_entries(o);

    if (!values_written) {
        reporter_.report(kIconStop,
                         "Products installed, but system errors happened while setting registry entries, default "
                         "product operating values will be used.  There may be operational errors.");
    } else if (!start) {
        reporter_.report(kIconInfo, "Helmcraft & Tarnwick installed, REBOOT TO BEGIN OPERATIONS.");
    } else {
        reporter_.report(kIconInfo, "Helmcraft & Tarnwick installed and running.");
    }
    return true;
}

bool Installer::copy_files(const InstallOptions& o) {
    std::vector<FileListEntry> files;
    std::string error;
    if (!read_file_list(o.file_list, files, error)) {
        reporter_.report(kIconStop, "Couldn't read the list of files to install, %s.  Installation failed.",
                         error.c_str());
        return false;
    }
    std::error_code ec;
    fs::create_directories(registry_.file().parent_path(), ec);
    const fs::path record = under_root(o.root, record_path(o.prefix));
    std::vector<InstalledFile> done = read_install_record(record);
    for (const FileListEntry& f : files) {
        // Written before each copy, as the help pages are found through it.
        registry_.set_value(kParametersKey, "InstallDirectory", platform::RegValue::sz(install_directory(o)));
        const fs::path target = under_root(o.root, installed(o, f.destination));
        fs::create_directories(target.parent_path(), ec);
        fs::remove(target, ec);
        fs::copy_file(f.source, target, fs::copy_options::overwrite_existing, ec);
        if (!ec && ::chmod(target.c_str(), f.mode) != 0) ec = std::error_code(errno, std::generic_category());
        if (ec) {
            reporter_.report(kIconStop, "Couldn't copy from %s to %s, error '%s'. Installation failed.",
                             f.source.c_str(), target.c_str(), system_error_text(ec.value()).c_str());
            return false;
        }
        // Recorded as each file lands, so a failed installation's files are
        // removed by the next one.
        const fs::path path = installed(o, f.destination);
        std::erase_if(done, [&](const InstalledFile& d) { return d.path == path; });
        done.push_back({path, file_hash(target).value_or(0)});
        if (!write_install_record(record, done, error)) {
            reporter_.report(kIconStop, "Couldn't copy from %s to %s, error '%s'. Installation failed.",
                             f.source.c_str(), record.c_str(), error.c_str());
            return false;
        }
    }
    return true;
}

bool Installer::write_values(const InstallOptions& o) {
    InstallFacts facts{o.model, o.memory_bytes, installed(o, "sbin/tarnwickd").string()};
    for (const RegistryEntry& e : install_values(facts))
        if (!platform::NT_SUCCESS(registry_.set_value(e.key, e.name, e.value))) return false;
    return true;
}

bool Installer::create_unit(const char* shown, const UnitSpec& unit) {
    std::string error;
    if (services_.create(unit, error)) return true;
    reporter_.report(kIconStop, "%s CreateService failed - %s", shown, error.c_str());
    return false;
}

bool Installer::start_unit(const char* shown, const std::string& unit) {
    std::string error;
    if (services_.start(unit, error)) return true;
    reporter_.report(kIconStop, "%s StartService failed - %s", shown, error.c_str());
    return false;
}

void Installer::write_desktop_entries(const InstallOptions& o) {
    struct Entry {
        const char* file;
        const char* name;
        std::string exec;
    };
    const fs::path helmcraft = installed(o, "bin/helmcraft");
    const Entry entries[] = {
        {"tarnwick-assistant.desktop", "VME Operations Assistance", quoted(helmcraft) + " -HelpUser"},
        {"tarnwick-readme.desktop", "Getting Started",
         "xdg-open " + quoted(installed(o, "share/doc/tarnwick/README.md"))},
        {"tarnwick-remove.desktop", "UnInstall Tarnwick", quoted(helmcraft) + " -remove"},
    };
    const fs::path record = under_root(o.root, record_path(o.prefix));
    std::vector<InstalledFile> done = read_install_record(record);
    for (const Entry& e : entries) {
        const fs::path path = installed(o, fs::path("share/applications") / e.file);
        const fs::path target = under_root(o.root, path);
        const std::string text = std::string("[Desktop Entry]\nType=Application\nName=") + e.name + "\nExec=" + e.exec +
                                 "\nCategories=Development;X-VME-Operations;\n";
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        std::string error;
        if (!write_text_file(target, text, error)) {
            reporter_.report(kIconStop, "Couldn't make the desktop entry %s, %s", e.name, error.c_str());
            continue;
        }
        std::erase_if(done, [&](const InstalledFile& d) { return d.path == path; });
        done.push_back({path, file_hash(target).value_or(0)});
    }
    std::string error;
    write_install_record(record, done, error);
}

int Installer::remove(const InstallOptions& o, bool silent) {
    // Window programs of the running system are asked to close first.
    if (services_.can_start() && send_wake_request(o.wake_socket, {WakeKind::Close, {}}) == 0)
        sleep_(std::chrono::seconds(3));

    const auto ram_disk = ram_disk_.service();
    int worst = 0;
    worst =
        std::max(worst, remove_service(kRamDiskServiceName, ram_disk ? ram_disk->name : kRamDiskUnit, {}, o, silent));
    worst = std::max(worst, remove_service(kAssistantShown, kAssistantUnit, installed(o, "bin/helmcraft"), o, silent));
    worst = std::max(worst, remove_service(kDriverShown, kDriverUnit, installed(o, "sbin/tarnwickd"), o, silent));

    delete_installed(o, {});
    if (!silent)
        reporter_.report(kIconInfo,
                         "Tarnwick, Helmcraft, Corvdisk and related files removed.  Reboot to finish the process.");
    return worst;
}

int Installer::remove_service(const char* shown, const std::string& unit, const fs::path& program,
                              const InstallOptions& o, bool silent) {
    int result = 0;
    std::string error;
    if (!services_.open(error)) {
        if (!silent) reporter_.report(kIconStop, "OpenSCManager failed - %s", error.c_str());
        result = 2;
    } else if (const auto state = services_.state(unit, error); !state) {
        if (!silent) reporter_.report(kIconStop, "OpenService failed - %s", error.c_str());
        result = 2;
    } else if (*state != ServiceState::Absent) {
        if (*state != ServiceState::Stopped && *state != ServiceState::Failed && services_.stop(unit, error)) {
            sleep_(std::chrono::seconds(1));
            auto now = services_.state(unit, error);
            for (int i = 0; i < 24 && now == ServiceState::Stopping; ++i) {
                sleep_(std::chrono::seconds(1));
                now = services_.state(unit, error);
            }
            if (now != ServiceState::Stopped && now != ServiceState::Failed && now != ServiceState::Absent && !silent)
                reporter_.report(kIconStop, "%s failed to stop.", shown);
        }
        if (!services_.remove(unit, error)) {
            if (!silent) reporter_.report(kIconStop, "DeleteService %s failed - %s", shown, error.c_str());
            result = 1;
        }
    }
    if (result <= 1 && !program.empty()) delete_installed(o, program);
    if (!silent) {
        if (result == 0) reporter_.report(kIconInfo, "%s removed.", shown);
        if (result == 1) reporter_.report(kIconInfo, "%s will be removed after rebooting.", shown);
        if (result == 2) reporter_.report(kIconStop, "%s not removed.", shown);
    }
    return result;
}

void Installer::delete_installed(const InstallOptions& o, const fs::path& only) {
    const fs::path record = under_root(o.root, record_path(o.prefix));
    std::vector<InstalledFile> files = read_install_record(record);
    // Directories that hold more than this system's files stay.
    const std::set<fs::path> shared = {o.prefix,
                                       o.prefix / "bin",
                                       o.prefix / "sbin",
                                       o.prefix / "lib",
                                       o.prefix / "share",
                                       o.prefix / "share/doc",
                                       o.prefix / "share/applications",
                                       o.prefix / "include"};
    std::vector<InstalledFile> kept;
    for (const InstalledFile& f : files) {
        if (!only.empty() && f.path != only) {
            kept.push_back(f);
            continue;
        }
        const fs::path target = under_root(o.root, f.path);
        std::error_code ec;
        // A file someone replaced or changed since is not ours to delete.
        if (file_hash(target) == f.hash) fs::remove(target, ec);
        for (fs::path dir = f.path.parent_path(); !shared.contains(dir) && dir.has_relative_path();
             dir = dir.parent_path()) {
            if (!fs::remove(under_root(o.root, dir), ec)) break;  // not empty (or not there)
        }
    }
    std::string error;
    std::error_code ec;
    if (kept.empty()) {
        fs::remove(record, ec);
        for (fs::path dir = record_path(o.prefix).parent_path(); !shared.contains(dir) && dir.has_relative_path();
             dir = dir.parent_path())
            if (!fs::remove(under_root(o.root, dir), ec)) break;
    } else {
        write_install_record(record, kept, error);
    }
}

}  // namespace tarnwick::assistant
