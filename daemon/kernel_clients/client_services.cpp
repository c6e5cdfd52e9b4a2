#include "daemon/kernel_clients/client_services.h"

#include <cstring>
#include <span>
#include <vector>

#include "driver/load/driver.h"
#include "driver/programs/kernel_handler_file.h"
#include "platform/kernel.h"

namespace tarnwick::daemon {

using namespace platform;

namespace {
ClientServices& of(void* self) { return *static_cast<ClientServices*>(self); }
}  // namespace

ClientServices::ClientServices(Kernel& kernel, driver::Driver& driver, std::string name, Log log)
    : kernel_(kernel), driver_(driver), name_(std::move(name)), log_(std::move(log)) {
    table_.size = sizeof table_;
    table_.version = TARNWICK_KERNEL_SERVICES_VERSION;
    table_.context = this;
    table_.create = &ClientServices::create;
    table_.read = &ClientServices::read;
    table_.write = &ClientServices::write;
    table_.close = &ClientServices::close;
    table_.synchronize = &ClientServices::synchronize;
    table_.debug_print = &ClientServices::debug_print;
}

ClientServices::~ClientServices() { close_all(); }

std::size_t ClientServices::open_files() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

void ClientServices::close_all() {
    std::map<tarnwick_handle, std::shared_ptr<FileObject>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(files_);
    }
    for (auto& [handle, file] : left) kernel_.io().close_file(file);
}

std::shared_ptr<FileObject> ClientServices::find(tarnwick_handle handle) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(handle);
    return it == files_.end() ? nullptr : it->second;
}

tarnwick_status ClientServices::create(void* self, const char* name, tarnwick_handle* handle, uint32_t* information) {
    ClientServices& s = of(self);
    if (handle == nullptr) return STATUS_INVALID_PARAMETER;
    *handle = 0;
    IoManager::OpenOptions o;
    o.desired_access = 0xC0100000;  // read, write and synchronize
    o.mode = ProcessorMode::Kernel;
    std::shared_ptr<FileObject> file;
    const NTSTATUS status =
        s.kernel_.io().open_file(std::string(driver::kMainDeviceLink) + (name ? name : ""), o, file);
    if (information) *information = NT_SUCCESS(status) ? TARNWICK_FILE_OPENED : TARNWICK_FILE_DOES_NOT_EXIST;
    if (!NT_SUCCESS(status)) return status;
    std::lock_guard lock(s.mutex_);
    *handle = s.next_++;
    s.files_[*handle] = std::move(file);
    return STATUS_SUCCESS;
}

tarnwick_status ClientServices::read(void* self, tarnwick_handle handle, void* buffer, uint32_t length,
                                     uint32_t* transferred) {
    ClientServices& s = of(self);
    if (transferred) *transferred = 0;
    const auto file = s.find(handle);
    if (!file) return STATUS_INVALID_HANDLE;
    if (buffer == nullptr && length > 0) return STATUS_INVALID_PARAMETER;
    std::uint64_t moved = 0;
    const NTSTATUS status =
        s.kernel_.io().read_file(file, {static_cast<std::byte*>(buffer), length}, std::nullopt, moved);
    if (transferred) *transferred = static_cast<uint32_t>(moved);
    return status;
}

tarnwick_status ClientServices::write(void* self, tarnwick_handle handle, const void* buffer, uint32_t length,
                                      uint32_t* transferred) {
    ClientServices& s = of(self);
    if (transferred) *transferred = 0;
    const auto file = s.find(handle);
    if (!file) return STATUS_INVALID_HANDLE;
    if (buffer == nullptr && length > 0) return STATUS_INVALID_PARAMETER;
    std::uint64_t moved = 0;
    const NTSTATUS status =
        s.kernel_.io().write_file(file, {static_cast<const std::byte*>(buffer), length}, std::nullopt, moved);
    if (transferred) *transferred = static_cast<uint32_t>(moved);
    return status;
}

tarnwick_status ClientServices::close(void* self, tarnwick_handle handle) {
    ClientServices& s = of(self);
    std::shared_ptr<FileObject> file;
    {
        std::lock_guard lock(s.mutex_);
        auto it = s.files_.find(handle);
        if (it == s.files_.end()) return STATUS_INVALID_HANDLE;
        file = std::move(it->second);
        s.files_.erase(it);
    }
    return s.kernel_.io().close_file(file);
}

tarnwick_status ClientServices::synchronize(void* self, uint64_t interrupt, void (*routine)(void*), void* context) {
    ClientServices& s = of(self);
    if (interrupt != programs::kInterruptObjectHandle) return STATUS_INVALID_HANDLE;
    if (routine == nullptr) return STATUS_INVALID_PARAMETER;
    s.driver_.synchronised([&] { routine(context); });
    return STATUS_SUCCESS;
}

void ClientServices::debug_print(void* self, const char* text) {
    ClientServices& s = of(self);
    if (text == nullptr || !s.log_) return;
    std::string line(text, ::strnlen(text, 1000));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    s.log_(s.name_ + ": " + line);
}

}  // namespace tarnwick::daemon
