#include "driver/access/access.h"

#include "driver/access/messages.h"
#include "driver/logging/error_reporter.h"

namespace tarnwick::access {
namespace {

using grammar::CycleKind;
using grammar::MasterPart;
using grammar::MasterPermission;
using grammar::Request;
using grammar::SlavePart;
using grammar::SlavePermission;

// Message arguments are cut to 32 bits: 0x10000A000 is shown as 0xA000. The comparisons use the
// full values.
std::uint64_t low32(std::uint64_t v) { return v & 0xFFFFFFFFu; }

// Both ends are inclusive: A000-A0FF and A0FF-A1FF overlap in one byte, whereas A000-A0FF and
// A100-A1FF do not.
bool overlap(std::uint64_t a_start, std::uint64_t a_end, std::uint64_t b_start, std::uint64_t b_end) {
    return a_start <= b_end && b_start <= a_end;
}

// One side (read or write) of the master decision table: E's permission on
// that side against R's.
Decision master_side(const Request& e, const MasterPart& em, MasterPermission e_perm, const Request& r,
                     MasterPermission r_perm, bool write_side) {
    const std::uint64_t from = low32(em.start);
    const std::uint64_t to = low32(em.end);
    const bool r_debugger = r_perm == MasterPermission::debugger;
    switch (e_perm) {
        case MasterPermission::any:
            if (r_perm == MasterPermission::any || r_debugger) return Decision::allow();
            return refuse(msg::already_shared.side(write_side), {from, to});
        case MasterPermission::kernel:
            if (r.kernel_opener && r_debugger) return Decision::allow();
            return refuse(r.kernel_opener ? msg::kernel_debug_only.side(write_side) : msg::kernel_only.side(write_side),
                          {from, to});
        case MasterPermission::none:
            if (r.kernel_opener) return Decision::allow();
            return refuse(msg::kernel_only.side(write_side), {from, to});
        case MasterPermission::process:
            if (r.opening_process == e.opening_process) return Decision::allow();
            if (r_debugger && (!em.debuggers_refused || r.kernel_opener)) return Decision::allow();
            return r_debugger
                       ? refuse(msg::process_only.side(write_side), {from, to, low32(e.opening_process)})
                       : refuse(msg::debuggers_or_process.side(write_side), {from, to, low32(e.opening_process)});
        case MasterPermission::thread:
            if (r.opening_thread == e.opening_thread) return Decision::allow();
            if (r_debugger && (!em.debuggers_refused || r.kernel_opener)) return Decision::allow();
            return r_debugger
                       ? refuse(msg::kernel_debuggers_or_thread.side(write_side), {from, to, low32(e.opening_thread)})
                       : refuse(msg::debuggers_or_thread.side(write_side), {from, to, low32(e.opening_thread)});
        case MasterPermission::debugger:
            if (r_perm == MasterPermission::kernel && !e.kernel_opener)
                return refuse(msg::kernel_only.side(write_side), {from, to});
            return Decision::allow();
    }
    return refuse(msg::unknown_master.side(write_side), {static_cast<std::uint64_t>(e_perm)});
}

}  // namespace

void report(driver::ErrorReporter& reporter, const Decision& d) {
    if (d.permitted()) return;
    const auto& a = d.args;
    const char* file = d.file;
    const int line = d.line;
    const auto flags = driver::kReportToRing;
    switch (d.argc) {
        case 0: reporter.report(file, line, flags, d.format); break;
        case 1: reporter.report(file, line, flags, d.format, a[0]); break;
        case 2: reporter.report(file, line, flags, d.format, a[0], a[1]); break;
        case 3: reporter.report(file, line, flags, d.format, a[0], a[1], a[2]); break;
        case 4: reporter.report(file, line, flags, d.format, a[0], a[1], a[2], a[3]); break;
        default: reporter.report(file, line, flags, d.format, a[0], a[1], a[2], a[3], a[4]); break;
    }
}

// Without the privilege a debugger claim is not rejected but lowered to thread, which limits
// sharing to the opening thread and admitted debuggers.
MasterPermission effective_master_permission(MasterPermission claimed, bool privileged) {
    if (claimed == MasterPermission::debugger && !privileged) return MasterPermission::thread;
    return claimed;
}

SlavePermission effective_slave_permission(SlavePermission claimed, bool privileged) {
    if (claimed == SlavePermission::debugger && !privileged) return SlavePermission::thread;
    return claimed;
}

Decision master_conflict(const Request& e, const Request& r, const MasterPart& rm) {
    const MasterPart* em = e.master();
    if (em == nullptr) return Decision::allow();
    // Equal addresses clash only within one address space, and for user_am only with the same
    // modifier. Such pairs pass before any permission is looked at.
    if (em->space != rm.space) return Decision::allow();
    if (rm.space == grammar::VmeSpace::user_am && em->user_am != rm.user_am) return Decision::allow();
    if (!overlap(em->start, em->end, rm.start, rm.end)) return Decision::allow();

    // Only a kernel-mode opener may keep user-mode openers away.
    if (!r.kernel_opener &&
        (rm.read_permission == MasterPermission::kernel || rm.write_permission == MasterPermission::kernel))
        return refuse(msg::kernel_restrict_master);

    // A side is compared only when both requests use the same kind of cycle on it, so a read-only
    // E does not clash with a write-only R. Reading is checked first, so its message wins when
    // both sides would refuse.
    if (rm.read_cycle != CycleKind::none && rm.read_cycle == em->read_cycle) {
        Decision d = master_side(e, *em, em->read_permission, r, rm.read_permission, false);
        if (!d.permitted()) return d;
    }
    if (rm.write_cycle != CycleKind::none && rm.write_cycle == em->write_cycle) {
        Decision d = master_side(e, *em, em->write_permission, r, rm.write_permission, true);
        if (!d.permitted()) return d;
    }
    return Decision::allow();
}

Decision master_access(std::span<const Request* const> open_files, const Request& r, const MasterPart& rm) {
    for (const Request* e : open_files) {
        // The list may contain empty slots and R itself, which must not conflict with its own
        // range. The first refusal ends the walk, so list order decides which message is given.
        if (e == nullptr || e == &r || e->kind != grammar::RequestKind::master) continue;
        Decision d = master_conflict(*e, r, rm);
        if (!d.permitted()) return d;
    }
    return Decision::allow();
}

Decision slave_restriction(const Request& e, const Request& r, const SlavePart& rs) {
    const SlavePart* es = e.slave();
    if (es == nullptr) return Decision::allow();
    // The order of these tests picks the message. Restrictions set by E come first, then those R
    // asks for: kernel_only needs a kernel-mode opener, and disable_all is refused while another
    // slave is open. Addresses play no part.
    if (es->flags & grammar::slave_flags::disable_all) return refuse(msg::slave_disabled);
    if ((es->flags & grammar::slave_flags::kernel_only) && !r.kernel_opener)
        return refuse(msg::slave_kernel_restricted);
    if ((rs.flags & grammar::slave_flags::kernel_only) && !r.kernel_opener) return refuse(msg::slave_kernel_restrict);
    if (rs.flags & grammar::slave_flags::disable_all) return refuse(msg::slave_cannot_disable);
    return Decision::allow();
}

Decision slave_restrictions(std::span<const Request* const> open_files, const Request& r, const SlavePart& rs) {
    for (const Request* e : open_files) {
        if (e == nullptr || e == &r || e->kind != grammar::RequestKind::slave) continue;
        Decision d = slave_restriction(*e, r, rs);
        if (!d.permitted()) return d;
    }
    return Decision::allow();
}

Decision slave_permission(const Request& e, const Request& r, const SlavePart& rs) {
    const SlavePart* es = e.slave();
    if (es == nullptr) return Decision::allow();
    const std::uint64_t vlo = low32(es->vme_low);
    const std::uint64_t vhi = low32(es->vme_high);
    const std::uint64_t llo = low32(es->local_address);
    const std::uint64_t lhi = low32(es->local_address + (es->local_length ? es->local_length - 1 : 0));
    const bool r_debugger = rs.permission == SlavePermission::debugger;
    const bool either_kernel = e.kernel_opener || r.kernel_opener;
    switch (es->permission) {
        case SlavePermission::any:
            if (rs.permission == SlavePermission::any || r_debugger) return Decision::allow();
            return refuse(msg::slave_shared, {vlo, vhi, llo, lhi});
        case SlavePermission::kernel:
            if (r.kernel_opener && r_debugger) return Decision::allow();
            return refuse(r.kernel_opener ? msg::slave_kernel_using : msg::slave_kernel_reserved, {vlo, vhi, llo, lhi});
        case SlavePermission::process:
            if (either_kernel || e.opening_process == r.opening_process) return Decision::allow();
            if (r_debugger && !es->debuggers_refused) return Decision::allow();
            return r_debugger ? refuse(msg::slave_process_debuggers, {vlo, vhi, llo, lhi})
                              : refuse(msg::slave_process, {vlo, vhi, llo, lhi, low32(e.opening_process)});
        case SlavePermission::thread:
            if (either_kernel || e.opening_thread == r.opening_thread) return Decision::allow();
            if (r_debugger && !es->debuggers_refused) return Decision::allow();
            return r_debugger ? refuse(msg::slave_thread_debuggers, {vlo, vhi, llo, lhi})
                              : refuse(msg::slave_thread, {vlo, vhi, llo, lhi, low32(e.opening_thread)});
        case SlavePermission::debugger:
            if (rs.permission == SlavePermission::kernel && !e.kernel_opener)
                return refuse(msg::slave_debugger, {vlo, vhi, llo, lhi});
            return Decision::allow();
        case SlavePermission::unrestricted: return Decision::allow();
    }
    return refuse(msg::slave_unknown, {static_cast<std::uint64_t>(es->permission)});
}

}  // namespace tarnwick::access
