#pragma once
// Installation and removal of the system (helmcraft -install, -remove).
//
// Installing: an earlier installation is removed silently; the files of the
// file list are copied below the prefix in order (the first that fails
// stops everything, before any service exists); the services are created
// (tarnwickd, the RAM-disk driver's when it has one, helmcraft), the
// registry values written and the services started, except for the models
// that start only at the next boot and for a root other than the running
// system's, which is an image being prepared; desktop entries for the
// assistant, the read-me and the remover follow.
//
// Removing: running window programs are asked to close, each service is
// stopped and removed (result 0 removed, 1 removed after a reboot, 2 not
// removed), and only the files the install record names, unchanged since,
// are deleted.

#include <filesystem>
#include <string>

#include "assistant/core/log_document.h"
#include "assistant/core/ram_disk.h"
#include "assistant/core/reporter.h"
#include "assistant/core/service_manager.h"
#include "platform/registry.h"

namespace tarnwick::assistant {

struct InstallOptions {
    std::filesystem::path root = "/";
    std::filesystem::path prefix = "/usr/local";
    std::filesystem::path file_list;    // the build's list of files to install
    std::filesystem::path wake_socket;  // of window programs to close (running system only)
    std::string model = "XVME674";
    std::uint64_t memory_bytes = 0;
};

class Installer {
public:
    // registry: the installed system's registry file (below the root).
    Installer(ServiceManager& services, RamDiskDriver& ram_disk, platform::Registry& registry, Reporter& reporter,
              Sleeper sleep = real_sleep)
        : services_(services),
          ram_disk_(ram_disk),
          registry_(registry),
          reporter_(reporter),
          sleep_(std::move(sleep)) {}

    // True when everything was installed (and, where it may be, started).
    bool install(const InstallOptions& options);
    // The worst result of the three services (0, 1 or 2).
    int remove(const InstallOptions& options, bool silent);

    // Where the install record lives, as the installed system names it.
    static std::filesystem::path record_path(const std::filesystem::path& prefix);

private:
    int remove_service(const char* shown, const std::string& unit, const std::filesystem::path& program,
                       const InstallOptions& options, bool silent);
    bool copy_files(const InstallOptions& options);
    bool write_values(const InstallOptions& options);
    void write_desktop_entries(const InstallOptions& options);
    void delete_installed(const InstallOptions& options, const std::filesystem::path& only);
    bool create_unit(const char* shown, const UnitSpec& unit);
    bool start_unit(const char* shown, const std::string& unit);

    ServiceManager& services_;
    RamDiskDriver& ram_disk_;
    platform::Registry& registry_;
    Reporter& reporter_;
    Sleeper sleep_;
};

}  // namespace tarnwick::assistant
