#include "driver/programs/tests/program_rig.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "driver/load/driver.h"
#include "platform/device.h"
#include "platform/le_fields.h"
#include "platform/text.h"

namespace tarnwick::programs::testing {

using namespace platform;

struct IoState {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};

Io::Io(std::shared_ptr<Irp> irp, std::shared_ptr<IoState> state) : irp_(std::move(irp)), state_(std::move(state)) {}

bool Io::done() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool Io::wait() const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state_->done; });
}

NTSTATUS Io::status() const {
    EXPECT_TRUE(done());
    return irp_->io_status.status;
}

std::uint64_t Io::bytes() const { return irp_->io_status.information; }

std::vector<std::uint8_t> Io::data() const {
    const auto n = std::min<std::size_t>(bytes(), irp_->storage.size());
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = std::to_integer<std::uint8_t>(irp_->storage[i]);
    return out;
}

std::string Io::text() const {
    const auto d = data();
    return std::string(d.begin(), d.end());
}

ProgramRig::ProgramRig(transfer::testing::SystemOptions options, std::filesystem::path includes)
    : own_system(std::make_unique<transfer::testing::TestSystem>(std::move(options))), sys(own_system.get()) {
    install(std::move(includes));
}

ProgramRig::ProgramRig(transfer::testing::TestSystem& system) : sys(&system) { install(TARNWICK_KERNELC_INCLUDE_DIR); }

void ProgramRig::install(std::filesystem::path includes) {
    files_dir = std::filesystem::temp_directory_path() / ("tw-programs-" + std::to_string(::getpid()) + "-" +
                                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(files_dir);
    listener_ = sys->driver.reporter().add_listener([this](const driver::Report& r) {
        std::string text = driver::to_utf8(r.text);
        const auto colon = text.find("): ");
        if (colon != std::string::npos) text.erase(0, colon + 3);
        if (text.starts_with("\r\n    ")) text.erase(0, 6);
        std::lock_guard lock(reports_mutex_);
        reports_.push_back(std::move(text));
    });
    events = events::install(sys->dispatch, sys->driver);
    ProgramSettings settings;
    settings.files = files_dir;
    settings.includes = std::move(includes);
    programs = programs::install(sys->dispatch, sys->driver, *events, settings);
}

ProgramRig::~ProgramRig() {
    programs.reset();
    events.reset();
    sys->driver.reporter().remove_listener(listener_);
    own_system.reset();
    std::error_code ignored;
    std::filesystem::remove_all(files_dir, ignored);
}

std::shared_ptr<FileObject> ProgramRig::open(std::string_view name, transfer::testing::User who, bool kernel) {
    std::shared_ptr<FileObject> file;
    // Opened for asynchronous I/O: the tests keep several requests on a file
    // at once, each at its own offset, which a synchronous file (one request
    // at a time, at its position) would not allow.
    EXPECT_EQ(sys->open_main(name, file, who, kernel, 0), STATUS_SUCCESS) << name;
    return file;
}

Io ProgramRig::send(const std::shared_ptr<FileObject>& file, MajorFunction major, std::int64_t offset,
                    std::vector<std::byte> bytes) {
    DeviceObject& target = sys->kernel.io().top_of_stack(*file->device_object);
    auto irp = Irp::create(target.stack_size());
    irp->requestor_mode = ProcessorMode::User;
    IoStackLocation& loc = irp->next_location();
    loc.major_function = major;
    loc.file_object = file;
    loc.read_write.length = static_cast<std::uint32_t>(bytes.size());
    loc.read_write.byte_offset = offset;
    irp->storage = std::move(bytes);
    irp->system_buffer = irp->storage;
    auto state = std::make_shared<IoState>();
    irp->set_completion_callback([state](Irp&) {
        std::lock_guard lock(state->mutex);
        state->done = true;
        state->changed.notify_all();
    });
    sys->kernel.io().call_driver(target, *irp);
    return Io(irp, state);
}

Io ProgramRig::read(const std::shared_ptr<FileObject>& file, std::size_t length, std::int64_t offset) {
    return send(file, MajorFunction::Read, offset, std::vector<std::byte>(length));
}

Io ProgramRig::write(const std::shared_ptr<FileObject>& file, std::string_view data, std::int64_t offset) {
    const auto* from = reinterpret_cast<const std::byte*>(data.data());
    std::vector<std::byte> bytes(from, from + data.size());
    return send(file, MajorFunction::Write, offset, std::move(bytes));
}

void ProgramRig::submit(const std::shared_ptr<FileObject>& file, std::string_view text) {
    Io t = write(file, text, 0);
    ASSERT_TRUE(t.wait());
    ASSERT_EQ(t.status(), STATUS_SUCCESS);
    Io z = write(file, "\x1a", std::int64_t(text.size()));
    ASSERT_TRUE(z.wait());
    ASSERT_EQ(z.status(), STATUS_SUCCESS);
}

std::string ProgramRig::output(const std::shared_ptr<FileObject>& file) {
    std::string out;
    for (;;) {
        Io r = read(file, 4096);
        if (!r.wait()) {
            ADD_FAILURE() << "a read never completed";
            return out;
        }
        if (r.status() == STATUS_END_OF_FILE) return out;
        EXPECT_EQ(r.status(), STATUS_SUCCESS);
        if (r.status() != STATUS_SUCCESS) return out;
        out += r.text();
        if (r.bytes() == 0) return out;
    }
}

Io ProgramRig::command(const std::shared_ptr<FileObject>& file, std::int32_t code, std::int32_t argument,
                       std::string_view text, std::size_t reply) {
    Io r = read(file, reply, kDebugOffset);
    EXPECT_FALSE(r.done()) << "a debug read waits for its command";
    std::vector<std::byte> record(kCommandRecordSize);
    put_le(record, 0, static_cast<std::uint32_t>(code), 4);
    put_le(record, 4, static_cast<std::uint32_t>(argument), 4);
    std::copy_n(reinterpret_cast<const std::byte*>(text.data()), std::min(text.size(), kCommandTextSize - 1),
                record.begin() + 8);
    Io w = send(file, MajorFunction::Write, kDebugOffset, std::move(record));
    EXPECT_TRUE(w.wait());
    EXPECT_EQ(w.status(), STATUS_SUCCESS);
    EXPECT_EQ(w.bytes(), kCommandRecordSize);
    return r;
}

StatusFields ProgramRig::status(const std::shared_ptr<FileObject>& file) {
    Io r = command(file, kStatus);
    EXPECT_TRUE(r.wait());
    EXPECT_EQ(r.bytes(), kStatusBlockSize);
    return decode_status(r.data());
}

void ProgramRig::close(std::shared_ptr<FileObject>& file) { sys->close(file); }

std::vector<std::string> ProgramRig::reports() {
    std::lock_guard lock(reports_mutex_);
    return reports_;
}

StatusFields decode_status(std::span<const std::uint8_t> b) {
    StatusFields f;
    f.exit_code = static_cast<std::int32_t>(get_le(b, 4, 4));
    f.running = get_le(b, 16, 1) != 0;
    f.paused = get_le(b, 17, 1) != 0;
    f.pause_count = static_cast<std::uint32_t>(get_le(b, 18, 4));
    f.file_index = static_cast<std::int32_t>(get_le(b, 167, 4));
    f.line = static_cast<std::int32_t>(get_le(b, 171, 4));
    f.error = static_cast<std::int32_t>(get_le(b, 553, 4));
    f.pause_line = static_cast<std::int32_t>(get_le(b, 1139, 4));
    return f;
}

}  // namespace tarnwick::programs::testing
