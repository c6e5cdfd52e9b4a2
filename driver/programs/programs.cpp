#include "driver/programs/programs.h"

#include <new>
#include <vector>

#include "driver/load/driver.h"
#include "driver/programs/program_file.h"

namespace tarnwick::programs {

using namespace platform;
using grammar::Request;

namespace {
// The size the report of a context that cannot be had names (a Kernel C
// file's context block).
constexpr int kContextBytes = 4096;

NTSTATUS refuse(Irp& irp, NTSTATUS status) {
    irp.complete(status);
    return status;
}
}  // namespace

Programs::Programs(dispatch::Dispatch& dispatch, driver::Driver& driver, events::InterruptGenerator& generator,
                   ProgramSettings settings)
    : dispatch_(dispatch), driver_(driver), generator_(generator), settings_(std::move(settings)) {
    dispatch_.set_kind_handler(grammar::RequestKind::interrupt_processing, dispatch::handler_for(*this));
}

Programs::~Programs() {
    dispatch_.set_kind_handler(grammar::RequestKind::interrupt_processing, {});
    std::unordered_map<const void*, std::shared_ptr<ProgramFile>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(files_);
    }
    for (auto& [key, file] : left) {
        file->finish();
        file->close();
    }
}

bool Programs::open(Request& record, const dispatch::Opener& opener) {
    const grammar::InterruptPart* part = record.interrupt();
    if (part == nullptr) return false;
    if (part->kernel_handler) return true;  // no Kernel C context for K
    std::shared_ptr<ProgramFile> file;
    try {
        file = std::make_shared<ProgramFile>(driver_, generator_, settings_, part->report, opener);
    } catch (const std::bad_alloc&) {
        driver_.reporter().report(kReportSource, __LINE__, driver::kReportToRing,
                                  "Couldn't allocate %d bytes of non paged memory.", kContextBytes);
        return false;
    }
    // Every offset a Kernel C file uses lies inside the size its entry shows.
    record.vdrive_file_size = grammar::kInterruptFileSize;
    std::lock_guard lock(mutex_);
    files_[record.file_object] = std::move(file);
    return true;
}

void Programs::before_close(Request& record) {
    if (auto file = find(record.file_object)) file->finish();
}

void Programs::close(Request& record) {
    std::shared_ptr<ProgramFile> file;
    {
        std::lock_guard lock(mutex_);
        auto it = files_.find(record.file_object);
        if (it == files_.end()) return;
        file = std::move(it->second);
        files_.erase(it);
    }
    file->finish();  // already done, unless the close came without its first step
    file->close();
}

std::shared_ptr<ProgramFile> Programs::find(const void* file_object) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(file_object);
    return it == files_.end() ? nullptr : it->second;
}

NTSTATUS Programs::read(Request& record, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    const auto file = find(record.file_object);
    if (!file) return refuse(irp, STATUS_INVALID_DEVICE_REQUEST);
    return file->read(irp, offset, data);
}

NTSTATUS Programs::write(Request& record, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    const auto file = find(record.file_object);
    if (!file) return refuse(irp, STATUS_INVALID_DEVICE_REQUEST);
    return file->write(irp, offset, data);
}

std::size_t Programs::open_files() const {
    std::lock_guard lock(mutex_);
    return files_.size();
}

std::size_t Programs::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, file] : files_) n += file->running() ? 1 : 0;
    return n;
}

std::unique_ptr<Programs> install(dispatch::Dispatch& dispatch, driver::Driver& driver, events::Events& events,
                                  ProgramSettings settings) {
    return std::make_unique<Programs>(dispatch, driver, events.generator(), std::move(settings));
}

}  // namespace tarnwick::programs
