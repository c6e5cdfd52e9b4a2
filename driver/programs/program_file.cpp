#include "driver/programs/program_file.h"

#include "driver/load/driver.h"
#include "driver/programs/program_host.h"

namespace tarnwick::programs {

using namespace platform;

namespace {
bool is_key(std::int64_t offset) { return offset >= kGeneratorKeys && offset < kGeneratorKeysEnd; }
}  // namespace

ProgramFile::ProgramFile(driver::Driver& driver, events::InterruptGenerator& generator, const ProgramSettings& settings,
                         bool report, const dispatch::Opener& opener)
    : driver_(driver),
      report_(report),
      synchronous_(opener.synchronous),
      // The driver's configuration changes only for openers that could
      // change it anyway.
      host_(std::make_unique<ProgramHost>(*this, driver, opener.kernel || opener.caller.uid == 0,
                                          opener.kernel ? 0 : opener.caller.uid + 1)),
      console_(driver),
      run_(driver.kernel().dispatcher()),
      debug_(*this, driver),
      keys_(driver, generator) {
    if (!settings.files.empty()) host_->set_files_dir(settings.files);
    if (!settings.includes.empty()) host_->set_include_dir(settings.includes);
    engine_ = std::make_unique<kernelc::Engine>(*host_, settings.limits);
}

ProgramFile::~ProgramFile() {
    finish();
    close();
}

NTSTATUS ProgramFile::read(Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    console_started_ = true;  // from the first read on, writes are input
    const FilePosition at{irp.current_location().file_object, offset, synchronous_};
    if (offset == kDebugOffset) return debug_.read(irp, at, data);
    if (is_key(offset)) {
        std::uint64_t moved = 0;
        const NTSTATUS status = keys_.read(offset - kGeneratorKeys, data, moved);
        complete_at(irp.shared_from_this(), at, status, moved);
        return status;
    }
    const bool never_started = [&] {
        std::lock_guard lock(text_mutex_);
        return start_count_ == 0;
    }();
    if (never_started) start(false);
    return console_.read(irp, at, data);
}

NTSTATUS ProgramFile::write(Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    const FilePosition at{irp.current_location().file_object, offset, synchronous_};
    if (offset == kDebugOffset) return debug_.write(irp, data);
    if (is_key(offset)) {
        std::uint64_t moved = 0;
        const NTSTATUS status = keys_.write(offset - kGeneratorKeys, data, moved);
        complete_at(irp.shared_from_this(), at, status, moved);
        return status;
    }
    if (!console_started_) return write_text(irp, at, data);
    return console_.write(irp, at, data);
}

NTSTATUS ProgramFile::write_text(Irp& irp, const FilePosition& at, std::span<std::byte> data) {
    const std::int64_t offset = at.offset;
    if (offset < 0) {
        irp.complete(STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    ProgramText::Outcome out;
    bool start_now = false;
    {
        std::lock_guard lock(text_mutex_);
        out = text_.write(std::uint64_t(offset), std::span<const std::uint8_t>(
                                                     reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
        start_now = out.result == ProgramText::Result::stored && out.ends_with_ctrl_z && start_count_ == 0;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (out.result == ProgramText::Result::too_long) {
        driver_.reporter().report(kReportSource, __LINE__, driver::kReportToRing,
                                  "Requested C program is %d bytes long, maximum allowed is %d.",
                                  static_cast<std::int64_t>(out.needed),
                                  static_cast<std::int64_t>(ProgramText::kLimit));
        status = STATUS_INVALID_PARAMETER;
    } else if (out.result == ProgramText::Result::no_memory) {
        driver_.reporter().report(kReportSource, __LINE__, driver::kReportToRing,
                                  "Couldn't allocate %d bytes of nonpaged memory to this thread.",
                                  static_cast<std::int64_t>(out.requested));
        status = STATUS_INSUFFICIENT_RESOURCES;
    }
    complete_at(irp.shared_from_this(), at, status, NT_SUCCESS(status) ? data.size() : 0);
    if (start_now) start(false);
    return status;
}

StatusFields ProgramFile::status() const {
    StatusFields f;
    f.exit_code = exit_code_;
    f.running = running_;
    f.paused = run_.paused();
    f.pause_count = run_.pause_count();
    const Position at = run_.position();
    f.file_index = at.file_index;
    f.line = at.line;
    f.error = error_;
    f.pause_line = run_.pause_line();
    return f;
}

std::string ProgramFile::file_name(int index) const {
    std::lock_guard lock(names_mutex_);
    if (index >= 1 && std::size_t(index) <= include_files_.size()) return include_files_[std::size_t(index) - 1];
    return index != 0 && index == error_file_index_ ? error_file_ : std::string();
}

void ProgramFile::set_inspector(kernelc::Inspector* inspector) {
    inspector_ = inspector;
    if (inspector) {
        std::lock_guard lock(names_mutex_);
        include_files_ = inspector->include_files();
    }
    main_executing_ = inspector != nullptr;
}

void ProgramFile::serve_watch() {
    if (inspector_) debug_.serve_watch(*inspector_);
}

void ProgramFile::request_stop() {
    run_.request_stop();
    console_.wake();
}

void ProgramFile::close() {
    debug_.close();
    console_.close();
    keys_.release_all();
}

}  // namespace tarnwick::programs
