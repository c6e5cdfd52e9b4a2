#include "daemon/fuse/tests/mounted_host.h"

#include <dirent.h>

#include <cstring>
#include <thread>

namespace tarnwick::frontend::testing {

using namespace platform;

void TestDispatcher::hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
}

NTSTATUS TestDispatcher::operator()(driver::Driver& drv, vdrive::VDrive& drive, DeviceObject& device, Irp& irp) {
    IoStackLocation& location = irp.current_location();
    const auto& file = location.file_object;
    Seen s{location.major_function, file ? file->file_name : "", file ? file->id() : 0, irp.caller, irp.requestor_mode};
    if (location.major_function == MajorFunction::DeviceControl) {
        s.code = location.device_control.io_control_code;
        s.in_length = location.device_control.input_buffer_length;
        s.out_length = location.device_control.output_buffer_length;
        s.input.assign(irp.system_buffer.begin(), irp.system_buffer.begin() + s.in_length);
    }
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(s);
        changed_.notify_all();
    }
    const bool resource = file && file->file_name.rfind("\\M\\", 0) == 0;
    if (&device == drv.filter_device() && resource) {
        switch (location.major_function) {
            case MajorFunction::Create: {
                if (file->file_name.rfind("\\M\\HOLD", 0) == 0) hold();
                // As the driver's open does: the entry first, then the file
                // system below finds it.
                auto* entry = drive.create_entry(file->file_name, kEntrySize, 1);
                std::lock_guard lock(mutex_);
                entries_[file->id()] = entry;
                break;
            }
            case MajorFunction::Close: {
                if (file->file_name.rfind("\\M\\KEEP", 0) == 0) hold();
                vdrive::VDrive::Entry* entry = nullptr;
                {
                    std::lock_guard lock(mutex_);
                    entry = entries_[file->id()];
                    entries_.erase(file->id());
                }
                if (entry) drive.release_entry(entry);
                break;
            }
            case MajorFunction::Read: return pend(irp);
            case MajorFunction::Write: {
                const auto data = irp.user_buffer.empty() ? irp.system_buffer : irp.user_buffer;
                irp.complete(STATUS_SUCCESS, data.size());
                return STATUS_SUCCESS;
            }
            default: break;
        }
    }
    if (&device == drv.main_device() && location.major_function == MajorFunction::DeviceControl) {
        // Service waits stay pending; the others answer at once.
        if (s.code == 0x80002008u && s.out_length != 0) return pend(irp);
        std::lock_guard lock(mutex_);
        const std::size_t n = std::min<std::size_t>(control_answer_.size(), s.out_length);
        std::copy_n(control_answer_.begin(), n, irp.system_buffer.begin());
        irp.complete(STATUS_SUCCESS, n);
        return STATUS_SUCCESS;
    }
    return drv.dispatch_default(device, irp);
}

NTSTATUS TestDispatcher::pend(Irp& irp) {
    irp.mark_pending();
    // Held until the request is in the list. A cancel on another thread waits for it in the
    // routine, so its erase finds the entry and no finished request stays behind.
    std::lock_guard lock(mutex_);
    irp.set_cancel_routine([this](DeviceObject*, Irp& cancelled) {
        {
            std::lock_guard inner(mutex_);
            std::erase_if(pending_, [&](const auto& p) { return p.get() == &cancelled; });
            ++cancelled_;
        }
        // Runs after the inner lock is released, so the completion callback is not called under
        // the mutex.
        cancelled.complete(STATUS_CANCELLED);
    });
    pending_.push_back(irp.shared_from_this());
    changed_.notify_all();
    return STATUS_PENDING;
}

// Does nothing when no request is pending. Otherwise the request completes on a thread of its own,
// as a late completion by a driver would, and the join means it is done on return.
void TestDispatcher::complete_oldest(std::string data) {
    std::shared_ptr<Irp> irp;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        irp = pending_.front();
        pending_.erase(pending_.begin());
    }
    std::thread([irp, data = std::move(data)] {
        // A cancel that owns the request already completes it.
        if (!irp->set_cancel_routine({})) return;
        auto out = irp->user_buffer.empty() ? irp->system_buffer : irp->user_buffer;
        // Data longer than the caller's buffer is cut, and n reports what was copied.
        const std::size_t n = std::min(out.size(), data.size());
        std::memcpy(out.data(), data.data(), n);
        irp->complete(STATUS_SUCCESS, n);
    }).join();
}

void MountedHost::SetUp() {
    TW_REQUIRE_FUSE();
    dir_ = std::filesystem::temp_directory_path() / ("tw_fuse_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    vdrive_ = dir_ / "V";
    device_ = dir_ / "TARNWICK";
}

void MountedHost::start(bool with_dispatcher, std::optional<std::string> model) {
    daemon::Options options;
    options.state_dir = dir_;
    // The front-end tests need no bus: the model without VME keeps their
    // outcomes independent of the chassis.
    options.model = std::move(model);
    options.vdrive = vdrive_;
    options.device = device_;
    host_ = std::make_unique<daemon::Host>(options);
    if (with_dispatcher) {
        dispatcher_ = std::make_shared<TestDispatcher>();
        daemon::Host* host = host_.get();
        host_->set_dispatcher([d = dispatcher_, host](DeviceObject& device, Irp& irp) {
            return (*d)(host->driver(), host->volume().drive(), device, irp);
        });
    }
    std::string error;
    ASSERT_TRUE(host_->start(error)) << error;
}

void MountedHost::settle() {
    // Opening the directory sends a request through the mount before the two file systems are
    // settled.
    if (DIR* d = ::opendir(vdrive_.c_str())) ::closedir(d);
    host_->vdrive_fs()->settle();
    host_->device_fs()->settle();
}

void MountedHost::TearDown() {
    // Unmounts even when the test failed half way.
    host_.reset();
    // dir_ is still empty if SetUp() ended before naming it.
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

}  // namespace tarnwick::frontend::testing
