// The program thread of a Kernel C file: how it starts, runs the engine and
// ends, and the report of an error termination.
#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/programs/program_file.h"
#include "driver/programs/program_host.h"

namespace tarnwick::programs {

using namespace platform;

namespace {
constexpr std::int32_t kThreadCreationFailed = 87;
constexpr KPRIORITY kStartPriority = 16;
constexpr int kRunPriority = 8;
constexpr int kEndPriority = 15;
constexpr std::uint32_t kBusUnlock = 2;
// How long a close in C mode lets a program that never ran run.
constexpr std::int64_t kRunAtCloseWait = 10 * kUnitsPerSecond;
}  // namespace

void ProgramFile::start(bool single_step) {
    std::lock_guard lock(text_mutex_);
    run_.resume(single_step);  // on a running program that is all
    if (running_ || closing_) return;
    if (thread_) {
        thread_->join();  // the previous run's thread, at its very end
        thread_.reset();
    }
    ++start_count_;
    exit_code_ = -1;
    run_.run_starting();
    running_ = true;
    console_started_ = true;
    console_.run_starting();
    running_text_ = std::string(text_.text());  // each run tokenises it afresh
    const NTSTATUS status = SystemThread::create(
        driver_.kernel().dispatcher(), "kernelc", [this](std::stop_token) { thread_body(); }, thread_, kStartPriority);
    if (!NT_SUCCESS(status)) {
        thread_.reset();
        error_ = kThreadCreationFailed;
        running_ = false;
        console_.run_ended();
    }
}

void ProgramFile::thread_body() {
    self_ = current_system_thread();
    exit_code_ = -1;
    host_->priority_set_thread(kRunPriority);
    kernelc::RunResult r;
    // An error of the previous run the debugger has not cleared keeps the
    // program from running.
    if (error_ == 0) {
        r = engine_->run(running_text_, {"Tarnwick"});
        exit_code_ = r.exit_code;
        error_ = r.error;
        if (r.error != 0) {
            run_.set_position(r.position);
            std::lock_guard lock(names_mutex_);
            error_file_index_ = r.position.file_index;
            error_file_ = r.file_name;
        }
    } else {
        exit_code_ = error_.load();
    }
    if (host_->owns_bus_lock()) {
        std::uint32_t count = 0;
        driver_.vendor_ops().Vendor_Control(driver_.vendor_context(), backends::VC_BUS_LOCK, kBusUnlock, &count);
        host_->clear_bus_lock();
    }
    host_->priority_set_thread(kEndPriority);
    run_.run_ended();
    debug_.run_ended();
    if (report_ && r.error != 0) report_end(r);
    // Once a client's read has seen the end, the program is over: its report
    // is out and the status says so.  The start steps see the thread running
    // or ended, never ending: a resume of a program that then ends at once
    // does not start it again.
    {
        std::lock_guard lock(text_mutex_);
        running_ = false;
    }
    console_.run_ended();
}

void ProgramFile::report_end(const kernelc::RunResult& r) {
    const std::string gap = r.file_name.empty() ? "" : " ";
    driver_.reporter().report(kReportSource, __LINE__, driver::kReportToRing, "Error Termination %s%sLine %d: %s",
                              r.file_name, gap, r.position.line, r.message);
}

void ProgramFile::set_thread_priority(int level) {
    // Built-ins call this from the engine's own thread: the priority is the
    // program thread's.
    if (SystemThread* t = self_.load()) t->set_priority(level);
}

void ProgramFile::finish() {
    bool run_now = false;
    {
        std::lock_guard lock(text_mutex_);
        run_now = report_ && start_count_ == 0 && !text_.empty() && !closing_;
    }
    if (run_now) start(false);
    SystemThread* thread = nullptr;
    {
        std::lock_guard lock(text_mutex_);
        closing_ = true;  // nothing starts again
        thread = thread_.get();
    }
    if (run_now && thread) thread->wait(Timeout::relative(kRunAtCloseWait));
    request_stop();
    if (thread) thread->join();
}

}  // namespace tarnwick::programs
