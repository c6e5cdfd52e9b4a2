#include "driver/slave/slave_files.h"

#include "driver/mapped/caller_grant.h"

#include <algorithm>
#include <cstring>

#include "driver/backends/vendor_ops.h"
#include "driver/load/driver.h"
#include "driver/slave/messages.h"
#include "platform/irql.h"
#include "platform/pool.h"

namespace tarnwick::slave {

using namespace platform;
namespace sf = grammar::slave_flags;
using grammar::Request;
using grammar::RequestKind;
using grammar::SlavePart;

namespace {

using access::refuse;

bool is_refusal(const access::Decision& d, std::string_view format) { return d.format == format; }

// IRQL of the lock levels during a copy.  Level 4, which the grammar
// accepts, is held above all interrupts like level 3.
KIRQL lock_irql(std::uint8_t level) {
    switch (level) {
        case 1: return DISPATCH_LEVEL;
        case 2: return DRIVER_LOCK_LEVEL;
        default: return HIGH_LEVEL;
    }
}

constexpr std::uint32_t kBusLock = 1;
constexpr std::uint32_t kBusUnlock = 2;

}  // namespace

// ---- Window

Window::Window(driver::Driver& driver, const SlavePart& offered, std::shared_ptr<LocalMemory> memory)
    : driver_(driver), offered_(offered), memory_(std::move(memory)) {}

// Runs when the last reference goes, so closing one of several opens that share a window leaves it
// programmed. offer() makes a Window only after the back-end has programmed it, which keeps this
// release paired with a successful offer.
Window::~Window() {
    // After the driver's shutdown the back-end has let go of its windows.
    if (driver_.ready() && driver_.current_model() != nullptr)
        driver_.vendor_ops().Vendor_Release_Slave(driver_.vendor_context(), offered_);
    // The memory goes after the window (when no other open holds it).
    memory_.reset();
}

// ---- SlaveFiles

SlaveFiles::SlaveFiles(driver::Driver& driver, mapped::CallerMappings* mappings)
    : driver_(driver), mappings_(mappings) {}

SlaveFiles::~SlaveFiles() {
    // Grants, windows, then memory, then the table they give memory back to.
    if (mappings_)
        for (const auto& [key, f] : files_) mappings_->revoke(f.caller_mapping);
    files_.clear();
    services_.reset();
    table_.reset();
}

// Makes the table on first use and leaves it in place afterwards. It takes no lock itself:
// slave_ram() and open() already hold mutex_ when they get here.
SlaveRamTable& SlaveFiles::table() {
    if (!table_) {
        const auto& ram = driver_.slave_ram();
        // The table's room comes from non-paged pool, like every record of
        // the driver: growing fails when the pool has no page left.
        auto grow = [this](std::size_t entries) {
            PoolChunk room = driver_.kernel().pool().allocate(entries * sizeof(FreeRange));
            if (!room) return false;
            table_room_ = std::move(room);
            return true;
        };
        table_room_ = driver_.kernel().pool().allocate(kSlaveRamTableStep * sizeof(FreeRange));
        table_.emplace(ram ? SlaveRamTable(ram->start, ram->length, grow) : SlaveRamTable());
        services_.emplace(MemoryServices{driver_.hal(), driver_.dma_adapter(), *table_,
                                         [this](const std::function<void()>& fn) { driver_.synchronised(fn); }});
    }
    return *table_;
}

const SlaveRamTable& SlaveFiles::slave_ram() {
    std::lock_guard lock(mutex_);
    return table();
}

SlaveFiles::OpenSlave* SlaveFiles::find(const void* file_object) {
    auto it = files_.find(file_object);
    return it == files_.end() ? nullptr : &it->second;
}

// No value means the file object has no slave open; a default record means an open that offers
// nothing. Asking here leaves the one-time record of read() still to be returned.
std::optional<SlaveMemoryAssignments> SlaveFiles::assignments(const void* file_object) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(file_object);
    if (it == files_.end()) return std::nullopt;
    const OpenSlave& f = it->second;
    if (!f.window) return SlaveMemoryAssignments{};
    return SlaveMemoryAssignments{f.caller_address, f.offered_vme, f.window->vme_low(), f.window->vme_high()};
}

std::size_t SlaveFiles::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<const Window*> seen;
    for (const auto& [key, f] : files_)
        if (f.window && std::find(seen.begin(), seen.end(), f.window.get()) == seen.end())
            seen.push_back(f.window.get());
    return seen.size();
}

// Gives one view per open, so a shared window appears several times with the same identity but
// with each open's own offered range. The views hold raw pointers to windows and requests, and are
// used only while the caller holds mutex_.
std::vector<WindowView> SlaveFiles::views_except(const Request& request) const {
    std::vector<WindowView> views;
    for (const auto& [key, f] : files_) {
        if (f.request == &request || !f.window) continue;
        const SlavePart* s = f.request->slave();
        if (s == nullptr) continue;
        WindowView v;
        v.window = f.window.get();
        v.request = f.request;
        v.space = s->space;
        v.user_am = s->user_am;
        v.flags = s->flags;
        v.permission = s->permission;
        v.vme_low = f.window->vme_low();
        v.vme_high = f.window->vme_high();
        v.offered_low = f.offered_vme;
        v.offered_high = f.offered_vme + (f.length - 1);
        v.local_base = f.window->memory()->physical();
        v.memory_length = f.window->memory()->length();
        v.memory_chosen_by_system = f.window->memory()->chosen_by_system();
        views.push_back(v);
    }
    return views;
}

void SlaveFiles::fill_part(SlavePart& part, const Window& window, std::uint64_t offered_vme,
                           std::uint64_t memory_offset) const {
    const SlavePart& o = window.offered();
    part.vme_low = o.vme_low;
    part.vme_high = o.vme_high;
    part.vme_length = o.vme_length;
    part.local_length = o.local_length;
    part.local_address = o.local_address;
    part.local_start = window.memory()->physical() + memory_offset;
    part.vme_base = offered_vme;
    part.flags |= sf::window_assigned;
    if (window.memory()->through_io_space_mapping())
        part.flags |= sf::io_space_mapped_memory;
    else
        part.flags &= ~sf::io_space_mapped_memory;
}

// Joins an open to a window that is already programmed, so Vendor_Offer_Slave isn't called. The
// view only identifies the window; the owning reference comes from files_, and the returned
// Assigned keeps the window alive even if its other users close.
SlaveFiles::AttemptResult SlaveFiles::share(Request& request, SlavePart& part, const WindowView& with,
                                            std::uint64_t offered_vme, bool quiet) {
    std::shared_ptr<Window> window;
    for (const auto& [key, f] : files_)
        if (f.window.get() == with.window) window = f.window;
    if (!window) return refuse(msg::system_error);
    // Every open using the window must allow this one beside it.
    for (const auto& [key, f] : files_) {
        if (f.window != window || f.request == &request) continue;
        const access::Decision d = access::slave_permission(*f.request, request, part);
        // The decision returned when quiet says permitted, yet nothing was assigned. Callers tell
        // success by the Assigned alternative, not by permitted().
        if (!d.permitted()) return quiet ? access::Decision::allow() : d;
    }
    const std::uint64_t memory_offset = offered_vme - window->vme_low();
    // Checks the end without adding, so nothing wraps. With 0x10000 bytes of memory and offset
    // 0xF000, 0x1000 bytes fit and 0x1001 are refused.
    if (memory_offset > window->memory()->length() ||
        part.requested_length > window->memory()->length() - memory_offset)
        return refuse(msg::secondary_too_large);
    fill_part(part, *window, offered_vme, memory_offset);
    return Assigned{window, window->memory(), memory_offset, offered_vme};
}

MemoryResult SlaveFiles::memory_for(Request& request, const SlavePart& part, const Aligned& a) {
    if (part.flags & sf::system_chosen_memory)
        return choose_memory(*services_, part, a.length, granularity(part.space));
    return given_memory(*services_, part, a.local_base, a.length,
                        request.kernel_opener || (part.flags & sf::bridge_registers));
}

SlaveFiles::AttemptResult SlaveFiles::offer(Request& request, SlavePart& part, const Aligned& a, std::uint64_t vme_low,
                                            bool quiet, std::shared_ptr<LocalMemory> chosen) {
    const std::uint64_t g = granularity(part.space);
    std::shared_ptr<LocalMemory> memory = std::move(chosen);
    if (!memory) {
        MemoryResult got = memory_for(request, part, a);
        if (auto* refusal = std::get_if<access::Decision>(&got)) return *refusal;
        memory = std::get<std::shared_ptr<LocalMemory>>(std::move(got));
    }

    const std::uint64_t local_base = memory->physical();
    if (memory->source() != LocalMemory::Source::io_space && memory->source() != LocalMemory::Source::none &&
        local_base % g != 0)
        return refuse(msg::unaligned_local, {local_base, g, local_base % g});
    if (vme_low % g != 0) return refuse(msg::unaligned_vme, {vme_low, g, vme_low % g});
    if (a.length % g != 0) return refuse(msg::unaligned_length, {a.length, g, a.length % g});

    SlavePart offered = part;
    offered.vme_low = vme_low;
    offered.vme_high = vme_low + (a.length - 1);
    offered.vme_length = static_cast<std::uint32_t>(a.length);
    offered.local_length = static_cast<std::uint32_t>(a.length);
    offered.local_address = local_base;
    offered.local_start = local_base + a.offset;
    offered.vme_base = vme_low + a.offset;
    if (memory->through_io_space_mapping())
        offered.flags |= sf::io_space_mapped_memory;
    else
        offered.flags &= ~sf::io_space_mapped_memory;
    const int result = driver_.vendor_ops().Vendor_Offer_Slave(driver_.vendor_context(), offered, request);
    if (result != backends::kSlaveProgrammed) {
        // The memory of this attempt goes back as `memory` goes.
        if (result == backends::kSlaveRefused && !quiet) return refuse(msg::offer_refused);
        if (result == backends::kSlaveRefused) return access::Decision::allow();
        return refuse(msg::no_space);
    }
    offered.flags |= sf::window_assigned;
    auto window = std::make_shared<Window>(driver_, offered, memory);
    fill_part(part, *window, offered.vme_base, a.offset);
    return Assigned{window, memory, a.offset, offered.vme_base};
}

SlaveFiles::AttemptResult SlaveFiles::attempt(Request& request, SlavePart& part, bool quiet) {
    table();
    if ((part.flags & sf::slave_ram_relative) && !(part.flags & sf::system_chosen_memory)) {
        const std::uint64_t base = table_->ram_base();
        if (part.local_start > UINT64_MAX - base)
            return refuse(msg::range_wraps, {part.local_start, part.requested_length});
        part.local_start += base;
    }
    if ((part.flags & sf::local_io_space) && (part.flags & sf::system_chosen_memory)) return refuse(msg::io_auto);
    if ((part.flags & sf::local_io_space) && !request.kernel_opener) return refuse(msg::io_kernel_only);
    const auto aligned = align(part);
    if (auto* refusal = std::get_if<access::Decision>(&aligned)) return *refusal;
    const Aligned& a = std::get<Aligned>(aligned);
    const std::vector<WindowView> others = views_except(request);
    const bool system_memory = (part.flags & sf::system_chosen_memory) != 0;
    const std::optional<LocalRange> local =
        system_memory ? std::nullopt : std::optional<LocalRange>(LocalRange{a.local_base, a.length});

    if (part.flags & sf::vme_base_given) {
        // The window goes at the given base, or nowhere.
        const Overlap o = check_overlap(request, part, a.vme_low, a.length, local, others, quiet);
        if (o.kind == Overlap::Kind::refuse) return o.refusal;
        if (o.kind == Overlap::Kind::share) return share(request, part, *o.with, a.vme_low + a.offset, quiet);
        return offer(request, part, a, a.vme_low, quiet);
    }

    const auto list = candidates(part, 0, others);
    if (!list) return refuse(msg::candidates_full);
    const std::uint64_t count = part.requested_length;
    // Sharing pass: the offered bytes inside a shareable part of a window.
    for (const Candidate& c : *list) {
        if (c.mark != Mark::shareable) continue;
        const WindowView* w = nullptr;
        for (const WindowView& v : others)
            if (v.window == c.window) w = &v;
        if (w == nullptr) continue;
        std::uint64_t at = c.base;
        if (local) {
            // The given bytes sit at their own place in the window's memory.
            if (a.local_base + a.offset < w->local_base) continue;
            const std::uint64_t into = a.local_base + a.offset - w->local_base;
            if (into > w->memory_length || count > w->memory_length - into) continue;
            at = w->vme_low + into;
            if (at < c.base) continue;
        }
        if (at > c.last || count - 1 > c.last - at) continue;
        // Silent while looking: a refusal here only means another place.
        AttemptResult shared = share(request, part, *w, at, true);
        if (std::holds_alternative<Assigned>(shared)) return shared;
    }
    // Free pass: a new window at the first aligned address of a free range.
    const std::uint64_t g = granularity(part.space);
    for (const Candidate& c : *list) {
        if (c.mark != Mark::free) continue;
        const std::uint64_t rem = c.base % g;
        if (rem != 0 && c.base > UINT64_MAX - (g - rem)) continue;
        std::uint64_t at = rem == 0 ? c.base : c.base + (g - rem);
        if (at > c.last || a.length - 1 > c.last - at) continue;
        // The back-end may prefer a place inside the range (a window it can
        // extend, a base its hardware holds, the one place a fixed window
        // layout gives the local memory): it is told the memory, chosen now
        // when the system chooses it.
        std::shared_ptr<LocalMemory> chosen;
        if (system_memory) {
            MemoryResult got = memory_for(request, part, a);
            if (auto* refusal = std::get_if<access::Decision>(&got)) return *refusal;
            chosen = std::get<std::shared_ptr<LocalMemory>>(std::move(got));
        }
        SlavePart probe = part;
        probe.vme_low = at;
        probe.vme_high = at + (a.length - 1);
        probe.vme_length = static_cast<std::uint32_t>(a.length);
        probe.local_address = chosen ? chosen->physical() : a.local_base;
        probe.local_start = probe.local_address + a.offset;
        // The whole of A64 has 2^64 bytes: told as the largest length there is.
        const std::uint64_t span = c.last - c.base == UINT64_MAX ? UINT64_MAX : c.last - c.base + 1;
        if (const SlavePart* fit =
                driver_.vendor_ops().Vendor_Match_Slave(driver_.vendor_context(), probe, c.base, span)) {
            if (fit->vme_low != at && fit->vme_low % g == 0 && fit->vme_low >= c.base && fit->vme_low <= c.last &&
                a.length - 1 <= c.last - fit->vme_low)
                at = fit->vme_low;
        }
        return offer(request, part, a, at, quiet, std::move(chosen));
    }
    return refuse(msg::no_space);
}

std::uint64_t SlaveFiles::grant(const OpenSlave& f, const dispatch::Opener& opener) {
    if (mappings_ == nullptr || f.memory == nullptr) return 0;
    const auto place = f.memory->shared_place();
    if (!place) return 0;
    hal::RamView view;
    view.shared = place->memory;
    view.shared_offset = place->offset + f.memory_offset;
    // The grant hands over whole pages: they must hold nothing but this
    // local memory.
    const mapped::Exposure around = mapped::exposed_around(view, f.length);
    if (view.shared_offset - around.before < place->owned_from ||
        view.shared_offset + f.length + around.after > place->owned_to) {
        TW_REPORT(driver_.reporter(), driver::kReportToRing, msg::page_shared, f.memory->physical() + f.memory_offset,
                  f.length);
        return 0;
    }
    mapped::GrantResult g = mapped::make_grant(view, f.length, false, {opener.caller.uid, opener.caller.pid});
    if (!NT_SUCCESS(g.status)) return 0;
    return mappings_->grant(std::move(g.mapping));
}

// Holds mutex_ from the checks to the insertion, so the entries a placement was judged against
// can't change before it is recorded. When it returns false, it has added no entry to files_.
bool SlaveFiles::open(Request& request, const dispatch::Opener& opener) {
    SlavePart* part = request.slave();
    if (part == nullptr) return false;
    std::lock_guard lock(mutex_);

    // 1. The slave interface's restrictions.
    const access::Decision restricted = driver_.synchronised([&] {
        std::vector<const Request*> open;
        driver_.requests().for_each([&](const void*, Request& r) {
            if (r.kind == RequestKind::slave && &r != &request) open.push_back(&r);
            return true;
        });
        return access::slave_restrictions(open, request, *part);
    });
    if (!restricted.permitted()) {
        access::report(driver_.reporter(), restricted);
        request.request_permitted = false;
        return false;
    }

    OpenSlave file;
    file.request = &request;
    // 2. X and K offer nothing.
    if (part->flags & (sf::disable_all | sf::kernel_only)) {
        // An entry is still kept, so that a first read gets a default record and later transfers
        // end at end of file instead of failing as an unknown file.
        file.offers_nothing = true;
        request.vdrive_file_size = 0;
        files_[request.file_object] = std::move(file);
        return true;
    }
    // 3. The V drive shows at least the offered bytes.
    request.vdrive_file_size = std::max(request.vdrive_file_size, part->requested_length);

    // 4. The assignment; a failed attempt at an exact VME base is made once
    // more with the VME address left to the system.
    const SlavePart parsed = *part;
    const bool exact = (part->flags & sf::exact_vme_base) != 0;
    AttemptResult result = attempt(request, *part, exact);
    if (exact && std::holds_alternative<access::Decision>(result)) {
        *part = parsed;
        // The part was just restored, which undoes the slave RAM base attempt() may have added.
        // Without vme_base_given the second attempt takes the search path.
        part->flags &= ~(sf::vme_base_given | sf::exact_vme_base);
        result = attempt(request, *part, false);
        if (auto* refusal = std::get_if<access::Decision>(&result)) {
            // A failed retry ends as no_space, which is reported below. A different cause is
            // reported here first, and no_space is skipped so that it isn't reported twice.
            if (!is_refusal(*refusal, msg::no_space)) access::report(driver_.reporter(), *refusal);
            result = refuse(msg::no_space);
        }
    }
    if (auto* refusal = std::get_if<access::Decision>(&result)) {
        access::report(driver_.reporter(), *refusal);
        *part = parsed;
        return false;
    }
    Assigned& assigned = std::get<Assigned>(result);
    file.window = std::move(assigned.window);
    file.memory = std::move(assigned.memory);
    file.memory_offset = assigned.memory_offset;
    file.offered_vme = assigned.offered_vme;
    // The offered length, not the window's: a request for 0x100 bytes in a 0x10000 window can
    // transfer only its own 0x100.
    file.length = part->requested_length;

    // 5. The caller's address: kernel openers reach the memory in system
    // space; user-mode openers reach it through the file.
    if (request.kernel_opener && !file.memory->bytes().empty())
        file.caller_address = reinterpret_cast<std::uintptr_t>(file.memory->bytes().data()) + file.memory_offset;
    else if (!request.kernel_opener)
        file.caller_mapping = grant(file, opener);
    part->process_address = 0;
    files_[request.file_object] = std::move(file);
    return true;
}

// Takes the entry out under mutex_ and lets go of the resources after unlocking, so the back-end's
// release doesn't run under that lock. A file without an entry, such as one whose open failed, is
// ignored.
void SlaveFiles::close(Request& request) {
    OpenSlave gone;
    {
        std::lock_guard lock(mutex_);
        auto it = files_.find(request.file_object);
        if (it == files_.end()) return;
        gone = std::move(it->second);
        files_.erase(it);
    }
    if (SlavePart* part = request.slave()) part->flags &= ~sf::window_assigned;
    if (mappings_) mappings_->revoke(gone.caller_mapping);
    // Dropping the references releases the window when this was its last
    // user, and gives the memory back when nothing else holds it.
    gone.window.reset();
    gone.memory.reset();
}

NTSTATUS SlaveFiles::transfer(OpenSlave& f, Request& request, Irp& irp, std::int64_t offset, std::span<std::byte> data,
                              bool write) {
    if (offset < 0) {
        irp.complete(STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    const LocalMemory* memory = f.memory.get();
    if (f.offers_nothing || memory == nullptr || memory->source() == LocalMemory::Source::none || at >= f.length) {
        irp.complete(STATUS_END_OF_FILE);
        return STATUS_END_OF_FILE;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), f.length - at));
    const std::uint64_t from = f.memory_offset + at;
    const SlavePart* part = request.slave();
    const std::uint8_t level = part ? part->lock_level : 0;
    auto& ops = driver_.vendor_ops();
    auto& ctx = driver_.vendor_context();
    // The bus is locked before the IRQL goes up and unlocked after it comes
    // down: the back-end's controls run at DISPATCH_LEVEL at most.
    if (level > 0) ops.Vendor_Control(ctx, backends::VC_BUS_LOCK, kBusLock, nullptr);
    {
        std::optional<IrqlGuard> raised;
        if (level > 0) raised.emplace(lock_irql(level));
        if (!memory->bytes().empty()) {
            std::byte* mem = memory->bytes().data() + from;
            if (write)
                std::memcpy(mem, data.data(), n);
            else
                std::memcpy(data.data(), mem, n);
        } else if (memory->view()) {
            auto bytes = std::span(reinterpret_cast<std::uint8_t*>(data.data()), n);
            if (write)
                hal::write_register_buffer_uchar(memory->view()->at(from), bytes);
            else
                hal::read_register_buffer_uchar(memory->view()->at(from), bytes);
        } else {
            // Local I/O space: consecutive ports.
            auto& h = driver_.hal();
            for (std::size_t i = 0; i < n; ++i) {
                const auto port = static_cast<std::uint32_t>(memory->physical() + from + i);
                if (write)
                    h.write_port_uchar(port, static_cast<std::uint8_t>(data[i]));
                else
                    data[i] = static_cast<std::byte>(h.read_port_uchar(port));
            }
        }
    }
    if (level > 0) ops.Vendor_Control(ctx, backends::VC_BUS_LOCK, kBusUnlock, nullptr);
    if (request.synchronous && irp.current_location().file_object)
        irp.current_location().file_object->current_byte_offset = offset + static_cast<std::int64_t>(n);
    irp.complete(STATUS_SUCCESS, n);
    return STATUS_SUCCESS;
}

NTSTATUS SlaveFiles::read(Request& request, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    std::unique_lock lock(mutex_);
    OpenSlave* f = find(request.file_object);
    if (f == nullptr) {
        irp.complete(STATUS_INVALID_DEVICE_REQUEST);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!f->assignments_returned) {
        f->assignments_returned = true;
        SlaveMemoryAssignments record;
        if (f->window)
            record = {f->caller_address, f->offered_vme, f->window->vme_low(), f->window->vme_high(),
                      f->caller_mapping};
        std::array<std::uint8_t, SlaveMemoryAssignments::kLinuxSize> bytes{};
        const SlavePart* part = request.slave();
        // A64 files and readers with room for them get 64-bit fields (a
        // kernel client's address needs them), readers with room for it the
        // caller-mapping token too.
        const auto layout =
            SlaveMemoryAssignments::layout_for(data.size(), part && part->space == grammar::VmeSpace::a64);
        const std::size_t size = record.encode(layout, bytes);
        const std::size_t n = std::min(size, data.size());
        std::memcpy(data.data(), bytes.data(), n);
        if (request.synchronous && offset >= 0 && irp.current_location().file_object)
            irp.current_location().file_object->current_byte_offset = offset + static_cast<std::int64_t>(n);
        irp.complete(STATUS_SUCCESS, n);
        return STATUS_SUCCESS;
    }
    return transfer(*f, request, irp, offset, data, false);
}

// A write goes to the memory at once, even before the first read. It doesn't use up the assignment
// record, which a later read still returns.
NTSTATUS SlaveFiles::write(Request& request, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
    std::unique_lock lock(mutex_);
    OpenSlave* f = find(request.file_object);
    if (f == nullptr) {
        irp.complete(STATUS_INVALID_DEVICE_REQUEST);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return transfer(*f, request, irp, offset, data, true);
}

// The four handlers share ownership, so the SlaveFiles lives at least as long as any of them. It
// works on the given driver and on the mappings of `dispatch`, and needs both in its destructor,
// so those must still exist then.
std::shared_ptr<SlaveFiles> install(dispatch::Dispatch& dispatch, driver::Driver& driver) {
    auto files = std::make_shared<SlaveFiles>(driver, &dispatch.caller_mappings());
    dispatch::KindHandler handler;
    handler.open = [files](Request& r, const dispatch::Opener& o) { return files->open(r, o); };
    handler.close = [files](Request& r) { files->close(r); };
    handler.read = [files](Request& r, DeviceObject&, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
        return files->read(r, irp, offset, data);
    };
    handler.write = [files](Request& r, DeviceObject&, Irp& irp, std::int64_t offset, std::span<std::byte> data) {
        return files->write(r, irp, offset, data);
    };
    dispatch.set_kind_handler(RequestKind::slave, std::move(handler));
    return files;
}

}  // namespace tarnwick::slave
