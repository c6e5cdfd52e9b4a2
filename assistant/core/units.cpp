#include "assistant/core/units.h"

#include "assistant/core/settings.h"

namespace tarnwick::assistant {

namespace fs = std::filesystem;

UnitSpec driver_unit(const fs::path& prefix) {
    const std::string run = kInstalledRuntimeDir;
    std::string text =
        "[Unit]\n"
        "Description=Tarnwick Bus Interface\n"
        "Documentation=file://" +
        (prefix / "share/doc/tarnwick/README.md").string() +
        "\n"
        "After=local-fs.target\n"
        "\n"
        "[Service]\n"
        "ExecStart=" +
        (prefix / "sbin/tarnwickd").string() + " --state-dir " + kInstalledStateDir + " --registry " +
        kInstalledRegistry + " --vdrive " + kInstalledVdrive + " --device " + run + "/TARNWICK --map-socket " + run +
        "/map.sock\n"
        "StateDirectory=tarnwick\n"
        "RuntimeDirectory=tarnwick\n"
        "RuntimeDirectoryPreserve=yes\n"
        "ConfigurationDirectory=tarnwick\n"
        "Restart=on-failure\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return {kDriverUnit, std::move(text)};
}

UnitSpec assistant_unit(const fs::path& prefix) {
    // Started without arguments by the service manager, helmcraft is the
    // service host.  It needs the driver's device: it starts after the
    // driver host and, when that was not ready yet, again a little later.
    std::string text =
        "[Unit]\n"
        "Description=VME Operations Assistance Service\n"
        "After=tarnwickd.service\n"
        "\n"
        "[Service]\n"
        "Type=notify\n"
        "ExecStart=" +
        (prefix / "bin/helmcraft").string() +
        "\n"
        "WatchdogSec=30\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "\n"
        "[Install]\n"
        "WantedBy=multi-user.target\n";
    return {kAssistantUnit, std::move(text)};
}

}  // namespace tarnwick::assistant
