#pragma once
// The main device node: a FUSE mount whose root is a single regular file.
// Each open of it is a device file on the driver's main device (a first write
// names the resource); its ioctls are the device controls of tarnwick.h.

#define FUSE_USE_VERSION 314
#include <fuse_lowlevel.h>

#include <filesystem>
#include <string>

#include "daemon/fuse/file_ops.h"
#include "daemon/fuse/fuse_mount.h"
#include "daemon/fuse/request_bridge.h"
#include "platform/device.h"

namespace tarnwick::frontend {

class DeviceFs {
public:
    // main_device: the driver's main device (found again at each open, so the
    // mount may outlive a driver that is not loaded).
    DeviceFs(platform::IoManager& io, std::function<platform::DeviceObject*()> main_device, MountSettings settings);
    ~DeviceFs();
    DeviceFs(const DeviceFs&) = delete;
    DeviceFs& operator=(const DeviceFs&) = delete;

    // The node is a regular file; it is made when missing.
    bool start(const std::filesystem::path& node, std::string& error);
    void stop();
    // Waits until the requests read so far, and the opens and closes they
    // started, have finished.
    void settle() {
        mount_.wait_idle();
        bridge_.drain();
    }
    std::size_t open_files() const { return files_.open_count(); }

private:
    static DeviceFs& self(fuse_req_t req) { return *static_cast<DeviceFs*>(fuse_req_userdata(req)); }
    static FileOps& files_of(fuse_req_t req) { return self(req).files_; }
    static const fuse_lowlevel_ops& operations();
    void attributes(struct stat& st) const;

    std::function<platform::DeviceObject*()> main_device_;
    MountSettings settings_;
    RequestBridge bridge_;
    FileOps files_;
    FuseMount mount_;
};

}  // namespace tarnwick::frontend
