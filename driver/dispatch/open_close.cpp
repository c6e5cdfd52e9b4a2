// The open and close routines: the request record's life from the first
// create of a file object to its close.

#include <algorithm>
#include <vector>

#include "driver/access/access.h"
#include "driver/dispatch/dispatch.h"
#include "driver/dispatch/open_file.h"
#include "driver/grammar/messages.h"
#include "driver/grammar/parse.h"
#include "driver/load/driver.h"

namespace tarnwick::dispatch {

using namespace platform;
using grammar::Request;
using grammar::RequestKind;

constexpr std::string_view kNameTooLong = "The resource name is longer than 99 characters.";

// What the parsers reach of the driver.
class Dispatch::Hooks final : public grammar::ParseHooks {
public:
    Hooks(Dispatch& d, bool privileged) : d_(d), privileged_(privileged) {}

    void report(std::string_view source, int line, std::uint32_t flags, std::string_view text) override {
        // The text is data: it may hold '%' and code-0 bytes of the name.
        d_.driver_.reporter().report(source, line, flags, "%s", text);
    }

    bool check_master_access(const Request& request, const grammar::MasterPart& master) override {
        grammar::MasterPart effective = master;
        effective.read_permission = access::effective_master_permission(master.read_permission, privileged_);
        effective.write_permission = access::effective_master_permission(master.write_permission, privileged_);
        const access::Decision decision = d_.driver_.synchronised([&] {
            std::vector<const Request*> open;
            d_.driver_.requests().for_each([&](const void*, Request& r) {
                if (r.kind == RequestKind::master) open.push_back(&r);
                return true;
            });
            return access::master_access(open, request, effective);
        });
        access::report(d_.driver_.reporter(), decision);
        return decision.permitted();
    }

    bool vendor_check_master(const grammar::MasterPart& master) override {
        return d_.driver_.vendor_ops().Vendor_Check_Master(d_.driver_.vendor_context(), master);
    }

    NTSTATUS vendor_control(std::uint32_t code, std::uint32_t arg, std::uint32_t* value) override {
        return d_.driver_.vendor_ops().Vendor_Control(d_.driver_.vendor_context(), code, arg, value);
    }

    std::int32_t clock_increment() override {
        return static_cast<std::int32_t>(d_.driver_.kernel().clock().time_increment());
    }

private:
    Dispatch& d_;
    bool privileged_;
};

bool Dispatch::privileged(const Opener& opener) const {
    if (opener.kernel || opener.caller.uid == 0) return true;
    return settings_.debugger_gid && opener.caller.gid == *settings_.debugger_gid;
}

Request* Dispatch::find_record(const void* file_object) {
    return driver_.synchronised([&]() -> Request* { return driver_.requests().find(file_object); });
}

bool Dispatch::count_open() {
    // With open_mutex_ held.
    if (++open_count_ == 1) {
        const NTSTATUS status = driver_.vendor_ops().Vendor_First_Open(driver_.vendor_context());
        if (!NT_SUCCESS(status)) {
            // Only this open's count is undone.
            --open_count_;
            return false;
        }
    }
    return true;
}

void Dispatch::uncount_open() {
    // With open_mutex_ held.
    if (open_count_ == 0) return;
    if (--open_count_ == 0) driver_.vendor_ops().Vendor_Last_Close(driver_.vendor_context());
}

void Dispatch::release_kind(Request& record) {
    // The kind's own close first: a mapped file's grant to its caller goes
    // while the window it names is still open.
    if (auto it = handlers_.find(record.kind); it != handlers_.end() && it->second.close) it->second.close(record);
    auto& ops = driver_.vendor_ops();
    switch (record.kind) {
        case RequestKind::master:
        case RequestKind::mapped: ops.Vendor_Close_Master(driver_.vendor_context(), record); break;
        default: break;
    }
}

void Dispatch::free_record(const void* file_object, bool keep_entry) {
    start_routine_.files().retire(file_object);
    vdrive::VDrive::Entry* entry = nullptr;
    driver_.synchronised([&] {
        if (auto it = files_.find(file_object); it != files_.end()) {
            entry = it->second->entry;
            files_.erase(it);
        }
        if (Request* r = driver_.requests().find(file_object)) driver_.requests().erase(file_object, r);
    });
    if (entry && !keep_entry) vdrive_->release_entry(entry);
}

Request* Dispatch::record_for(const void* file_object, const Opener& opener, OpenFile*& file, bool& fresh) {
    // The record of a file object opened before, or a fresh one with the
    // opener's identity.
    Request* record = nullptr;
    driver_.synchronised([&] {
        record = driver_.requests().find(file_object);
        if (record == nullptr) {
            record = &driver_.requests().insert(file_object);
            record->file_object = file_object;
            record->kind = RequestKind::unclassified;
            record->clear_name();
            record->opening_thread = static_cast<std::uint64_t>(opener.caller.tid);
            record->opening_process = static_cast<std::uint64_t>(opener.caller.pid);
            record->kernel_opener = opener.kernel;
            record->synchronous = opener.synchronous;
            auto f = std::make_unique<OpenFile>();
            f->record = record;
            f->opener = opener;
            file = f.get();
            files_[file_object] = std::move(f);
            fresh = true;
            start_routine_.files().add(file_object, *record);
        } else {
            auto it = files_.find(file_object);
            file = it == files_.end() ? nullptr : it->second.get();
        }
    });
    return record;
}

bool Dispatch::set_up_kind(Request& record, OpenFile& file) {
    switch (record.kind) {
        case RequestKind::device_file: return true;
        case RequestKind::log_file: {
            // Before the assistant has written a log there is no file: the
            // drive still shows it, empty.
            const driver::LogFile::OpenResult log = driver_.log_file().open();
            record.vdrive_file_size = static_cast<std::uint32_t>(log.size);
            return NT_SUCCESS(log.status) || log.status == STATUS_OBJECT_NAME_NOT_FOUND;
        }
        case RequestKind::master:
        case RequestKind::mapped: {
            record.master()->message_thread = static_cast<std::uint32_t>(record.opening_thread);
            if (!driver_.vendor_ops().Vendor_Open_Master(driver_.vendor_context(), record)) return false;
            if (record.kind == RequestKind::master) return true;
            auto it = handlers_.find(RequestKind::mapped);
            if (it == handlers_.end() || !it->second.open || it->second.open(record, file.opener)) return true;
            driver_.vendor_ops().Vendor_Close_Master(driver_.vendor_context(), record);
            return false;
        }
        default: {
            if (grammar::EventPart* e = record.event())
                e->message_thread = static_cast<std::uint32_t>(record.opening_thread);
            auto it = handlers_.find(record.kind);
            return it != handlers_.end() && it->second.open && it->second.open(record, file.opener);
        }
    }
}

Request* Dispatch::open(const void* file_object, std::optional<std::string_view> name, const Opener& opener,
                        bool* about_file) {
    bool after_open = false;
    Request* record = nullptr;
    {
        std::lock_guard serial(open_mutex_);
        record = open_serialised(file_object, name, opener, about_file, after_open);
    }
    if (record == nullptr || !after_open) return record;
    // The handlers are fixed once the driver serves requests.
    const auto it = handlers_.find(record->kind);
    if (it == handlers_.end() || !it->second.after_open || it->second.after_open(*record)) return record;
    close(file_object, false);
    return nullptr;
}

Request* Dispatch::open_serialised(const void* file_object, std::optional<std::string_view> name, const Opener& opener,
                                   bool* about_file, bool& after_open) {
    const bool by_create = name.has_value();

    // 1. The record of the file object.
    OpenFile* file = nullptr;
    bool fresh = false;
    Request* record = record_for(file_object, opener, file, fresh);
    if (!fresh && record->kind != RequestKind::device_file && record->kind != RequestKind::unclassified)
        return record;  // a second create of the same file object
    if (file == nullptr) return nullptr;

    auto fail = [&]() -> Request* {
        if (by_create) free_record(file_object, false);
        return nullptr;
    };

    // 2. The name, upper-cased.  A record holds 99 characters; a longer name
    // would lose options at its end (a permission, a cycle type) and open
    // something the caller did not ask for, so it is refused.  Only the part
    // before the first "." counts: the parsers ignore the rest.
    if (by_create) {
        const std::string_view significant = name->substr(0, std::min(name->find('.'), name->find('\0')));
        if (significant.size() > Request::kMaxNameLength) {
            TW_REPORT(driver_.reporter(), driver::kReportToRing, kNameTooLong);
            return fail();
        }
        record->set_name(*name);
    }

    // 3. Classify and parse.
    Hooks hooks(*this, privileged(file->opener));
    const grammar::OpenNameResult parsed = grammar::open_name(*record, hooks);
    if (parsed == grammar::OpenNameResult::about_file) {
        if (about_file) *about_file = true;
        return fail();
    }
    if (parsed != grammar::OpenNameResult::accepted) return fail();

    // Debugger claims of unprivileged openers bind as thread-only.
    if (grammar::MasterPart* m = record->master()) {
        const bool p = privileged(file->opener);
        m->read_permission = access::effective_master_permission(m->read_permission, p);
        m->write_permission = access::effective_master_permission(m->write_permission, p);
    }
    if (grammar::SlavePart* s = record->slave())
        s->permission = access::effective_slave_permission(s->permission, privileged(file->opener));

    // 4. The kind's set-up.
    const bool set_up = set_up_kind(*record, *file);
    if (!set_up) {
        if (!by_create) {
            record->kind = RequestKind::device_file;
            record->part = std::monostate{};
        }
        return fail();
    }

    // 5. The open count (the re-parse of a device file does not count again,
    // nor does a further create of a file object already counted).
    if (by_create && !file->counted) {
        if (!count_open()) {
            release_kind(*record);
            return fail();
        }
        file->counted = true;
    }

    // 6. The V drive entry.
    if (record->kind != RequestKind::device_file) {
        file->entry = vdrive_->create_entry(record->name(), record->vdrive_file_size, record->vdrive_kind);
        record->vdrive_entry = file->entry;
    }
    // 7. What the kind does after the open, outside the lock (creates only:
    // a device file's naming write completes here).
    if (auto it = handlers_.find(record->kind); it != handlers_.end() && it->second.after_open) {
        if (by_create) {
            after_open = true;
        } else if (!it->second.after_open(*record)) {
            release_kind(*record);
            if (file->entry) vdrive_->release_entry(file->entry);
            file->entry = nullptr;
            record->vdrive_entry = nullptr;
            record->kind = RequestKind::device_file;
            record->part = std::monostate{};
            return nullptr;
        }
    }
    return record;
}

void Dispatch::close(const void* file_object, bool keep_entry) {
    // The handlers are fixed once the driver serves requests.
    if (Request* record = find_record(file_object))
        if (auto it = handlers_.find(record->kind); it != handlers_.end() && it->second.before_close)
            it->second.before_close(*record);
    std::lock_guard serial(open_mutex_);
    Request* record = nullptr;
    bool counted = false;
    driver_.synchronised([&] {
        record = driver_.requests().find(file_object);
        if (auto it = files_.find(file_object); it != files_.end()) counted = it->second->counted;
    });
    if (record == nullptr) return;
    // A pass of the start routine still using the record ends first (a pass
    // is bounded; closes run at PASSIVE_LEVEL), and no new one starts.
    start_routine_.files().retire(file_object);
    release_kind(*record);
    free_record(file_object, keep_entry);
    if (counted) uncount_open();
}

std::uint32_t Dispatch::open_count() const {
    std::lock_guard serial(open_mutex_);
    return open_count_;
}

std::size_t Dispatch::open_files() const {
    std::lock_guard serial(open_mutex_);
    return driver_.synchronised([&] { return files_.size(); });
}

}  // namespace tarnwick::dispatch
