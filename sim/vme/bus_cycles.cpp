// Decoding and the data cycles: single, block, read-modify-write and
// address-only.
#include <algorithm>
#include <array>
#include <cstring>

#include "sim/vme/backplane.h"
#include "sim/vme/byte_order.h"

namespace tarnwick::sim::vme {

namespace {

// Turns a master's request into a bus cycle and a Result. Each kind of cycle first checks the
// address modifier, size and alignment; a request VME does not allow goes to illegal(), which logs
// it without asking for the bus. The others pass a body to run(), which gets the bus, runs the
// body under the lock, ends the tenure and charges the bus time. The body finds the slave window
// with decode(), calls the slave and turns its reply into status, time and log entry. An
// acknowledge cycle looks through the interrupters instead of the windows.
constexpr uint64_t kBltBoundary = 256;
// A burst may not cross a multiple of its boundary, so block() splits longer transfers there. Both
// values must stay powers of two because block() uses them as masks.
constexpr uint64_t kMbltBoundary = 2048;

// Whether a code may sit in a window of `space`.
bool code_fits(uint8_t code, Space space) {
    const auto info = decode_am(code);
    if (!info) return false;
    // A two-edge code does not fix the address space by itself: block() takes it from xam_space,
    // so such a code may sit in a window of either space.
    if (info->transfer == Transfer::TwoEdge) return space == Space::A32 || space == Space::A64;
    return info->space == space;
}

// Byte lanes of a single cycle of n bytes: the data width and whether it is
// an unaligned D32-lane transfer; nullopt when VME has no such cycle.
struct Lanes {
    Width width;
    bool unaligned;
};
inline std::optional<Lanes> lanes_of(uint64_t address, size_t n) {
    const unsigned off = static_cast<unsigned>(address & 3);
    switch (n) {
        case 1: return Lanes{Width::D8, false};
        case 2:
            if (off == 0 || off == 2) return Lanes{Width::D16, false};
            if (off == 1) return Lanes{Width::D32, true};
            return std::nullopt;
        case 3:
            if (off <= 1) return Lanes{Width::D32, true};
            return std::nullopt;
        case 4:
            if (off == 0) return Lanes{Width::D32, false};
            return std::nullopt;
        default: return std::nullopt;
    }
}

bool fits_space(Space space, uint64_t address, size_t n) {
    const uint64_t last = space_last(space);
    // Compares distances instead of computing address + n, which could wrap at the top of a 64-bit
    // space. With a last address of 0xFFFF, two bytes at 0xFFFE fit (1 <= 1) and three do not (2 >
    // 1).
    return n > 0 && address <= last && n - 1 <= last - address;
}

uint64_t first_bytes(std::span<const std::byte> data) { return load_be(data.first(std::min<size_t>(data.size(), 8))); }

}  // namespace

// ---- windows

MapError Backplane::map_window(uint32_t& id, Slave& slave, const WindowPlacement& placement) {
    Guard g(*this);
    if (placement.size == 0 || placement.ams.empty()) return MapError::Empty;
    if (!fits_space(placement.space, placement.base, placement.size)) return MapError::OutOfSpace;
    for (unsigned c = 0; c < 64; ++c)
        if (placement.ams.contains(static_cast<uint8_t>(c)) && !code_fits(static_cast<uint8_t>(c), placement.space))
            return MapError::BadCodes;
    const uint64_t last = placement.base + (placement.size - 1);
    for (const WindowRec& w : windows_[static_cast<int>(placement.space)])
        if (w.id != id && placement.base <= w.last && w.placement.base <= last &&
            placement.ams.intersects(w.placement.ams))
            return MapError::Overlap;
    if (id != 0)
        unmap_window(id);
    else
        id = next_window_++;
    windows_[static_cast<int>(placement.space)].push_back(WindowRec{id, &slave, placement, last});
    return MapError::None;
}

void Backplane::unmap_window(uint32_t id) {
    Guard g(*this);
    // An id that is not mapped removes nothing.
    for (auto& list : windows_) std::erase_if(list, [&](const WindowRec& w) { return w.id == id; });
}

namespace {

// The slave behind injected bus errors: it answers every cycle with BERR.
class FaultSlave final : public Slave {
public:
    SlaveReply read(const SlaveAccess&, std::span<std::byte>) override { return SlaveReply::bus_error(); }
    SlaveReply write(const SlaveAccess&, std::span<const std::byte>) override { return SlaveReply::bus_error(); }
};
FaultSlave g_fault_slave;

}  // namespace

void Backplane::inject_fault(const FaultRule& rule) {
    Guard g(*this);
    faults_.push_back(rule);
}

void Backplane::clear_faults() {
    Guard g(*this);
    faults_.clear();
}

std::vector<Backplane::FaultRule> Backplane::faults() const {
    Guard g(*this);
    return faults_;
}

bool Backplane::faulted(Space space, uint64_t address, const WindowRec*& window) const {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->space != space || address < it->first || address > it->last) continue;
        window = nullptr;
        if (it->kind == FaultKind::BusError) {
            fault_window_ = WindowRec{0, &g_fault_slave, WindowPlacement{}, it->last};
            fault_window_.placement.space = space;
            fault_window_.placement.base = it->first;
            fault_window_.placement.size = it->last - it->first + 1;
            window = &fault_window_;
        }
        if (it->count != 0 && --it->count == 0) faults_.erase(it);
        return true;
    }
    return false;
}

const Backplane::WindowRec* Backplane::decode(Space space, uint8_t am, uint64_t address) const {
    if (!faults_.empty()) {
        const WindowRec* faulty = nullptr;
        if (faulted(space, address, faulty)) return faulty;
    }
    for (const WindowRec& w : windows_[static_cast<int>(space)])
        if (address >= w.placement.base && address <= w.last && w.placement.ams.contains(am)) return &w;
    return nullptr;
}

// ---- running one operation

// The body gets the Result and a clock reading taken under the lock with
// no wait since (empty when none was needed to get the bus), which a cycle
// may use as its start time instead of reading the clock again.
template <class Body>
Result Backplane::run(uint32_t m, Body&& body) {
    Result r;
    uint32_t stall = 0;
    {
        Guard g(*this);
        if (in_cycle_) {
            // A slave running a cycle of its own: the bus is busy with the
            // cycle that called it, so nothing can answer.
            r.status = Status::BusError;
            r.bus_timer = true;
            r.bus_time = timer_value();
        } else {
            std::optional<int64_t> now;
            MasterRec& rec = masters_[m];
            bool had = false;
            if (owner_ == m) {
                // The owner (a parked or locking master) goes straight on.
                rec.reserved = false;
                had = true;
            } else if (owner_ == kNone && requesters_ == 0 && !rec.requesting && !rec.wants_lock) {
                // A free bus nobody asks for: granted at once, as acquire()
                // would, without its calls.  Only the log needs the time of
                // the grant (the cycle's start); nothing waited for it.
                owner_ = m;
                last_level_ = rec.level;
                rec.reserved = false;
                if (options_.log_enabled) {
                    now = clock_.interrupt_time();
                    rec.granted_at = *now;
                }
                had = true;
            }
            if (!had && !acquire(g, m, rec.wait_limit, r.waited, &now)) {
                r.status = Status::NoBus;
            } else {
                struct CycleFlag {
                    bool& flag;
                    explicit CycleFlag(bool& f) : flag(f) { flag = true; }
                    ~CycleFlag() { flag = false; }
                };
                {
                    CycleFlag busy(in_cycle_);
                    body(r, now);
                }
                end_tenure(m);
            }
        }
        charge(m, static_cast<uint64_t>(r.bus_time.count()));
        stall = take_stall(m);
    }
    if (stall != 0) clock_.stall(stall);
    return r;
}

Result Backplane::illegal(uint32_t m, CycleKind kind, uint8_t am, uint64_t address, Direction dir, size_t size) {
    Guard g(*this);
    LogEntry e;
    e.time = clock_.interrupt_time();
    e.master = m;
    e.kind = kind;
    e.am = am;
    if (auto info = decode_am(am)) e.space = info->space;
    e.address = address;
    e.size = static_cast<uint32_t>(size);
    e.direction = dir;
    e.status = Status::Illegal;
    record(e);
    Result r;
    r.status = Status::Illegal;
    return r;
}

// ---- single cycles

Result Backplane::single(uint32_t m, Direction dir, uint8_t am, uint64_t address, std::span<std::byte> data) {
    const auto info = decode_am(am);
    const size_t n = data.size();
    if (info && info->transfer == Transfer::Mblt && n == 8)
        return block(m, dir, am, info->space, address, Width::D64, data);
    const auto lanes = lanes_of(address, n);
    if (!info || !lanes || (info->transfer != Transfer::Single && info->transfer != Transfer::UserDefined) ||
        !fits_space(info->space, address, n))
        return illegal(m, CycleKind::Single, am, address, dir, n);

    return run(m, [&](Result& r, std::optional<int64_t> now) {
        // The entry is built only when the log is on: this is the hot path.
        const bool logging = options_.log_enabled;
        const int64_t started = !logging ? 0 : now ? *now : clock_.interrupt_time();
        const WindowRec* w = decode(info->space, am, address);
        SlaveReply reply = SlaveReply::no_response();
        if (w != nullptr && n - 1 <= w->last - address) {
            // Copied first: the slave may move windows.
            Slave* const slave = w->slave;
            SlaveAccess access{am,
                               *info,
                               info->space,
                               address,
                               address - w->placement.base + w->placement.slave_offset,
                               lanes->width,
                               lanes->unaligned,
                               false,
                               false,
                               m};
            reply = dir == Direction::Read ? slave->read(access, data) : slave->write(access, data);
        }
        switch (reply.kind) {
            case SlaveReply::Kind::Ack:
                r.bytes = n;
                r.value = load_be(data);
                r.bus_time = reply.latency;
                break;
            case SlaveReply::Kind::BusError:
                r.status = Status::BusError;
                r.bus_time = reply.latency;
                break;
            case SlaveReply::Kind::NoResponse:
                r.status = Status::BusError;
                r.bus_timer = true;
                r.bus_time = timer_value();
                break;
        }
        if (!r.ok() && dir == Direction::Read) std::fill(data.begin(), data.end(), std::byte{0xFF});
        if (logging) {
            LogEntry& e = log_.append();
            e.time = started;
            e.master = m;
            e.kind = CycleKind::Single;
            e.am = am;
            e.space = info->space;
            e.address = address;
            e.width = lanes->width;
            e.size = static_cast<uint32_t>(n);
            e.direction = dir;
            e.status = r.status;
            e.data = r.ok() ? r.value : dir == Direction::Write ? load_be(data) : 0;
            if (r.bus_timer) e.timeout = r.bus_time;
            e.duration = r.bus_time;
        }
        if (r.ok() && rora_count_ > 0) release_on_access(info->space, address, n);
    });
}

// ---- runs of single cycles

namespace {
// A run holds the bus for at most this many bytes at a time, so that other
// masters' cycles get in between as they would between single cycles.
constexpr size_t kRunTenureBytes = 64 * 1024;
}  // namespace

size_t Backplane::fast_run(uint32_t m, Direction dir, uint8_t am, const AmInfo& info, uint64_t address, unsigned cycle,
                           std::span<std::byte> data, Result& total, bool& again) {
    size_t n = 0;
    uint32_t stall = 0;
    again = false;
    {
        Guard g(*this);
        // Where cycles must be seen one by one: the log records each,
        // injected faults act per cycle, a slave's own cycle fails, and a
        // bus that is busy or asked for is arbitrated.
        if (options_.log_enabled || in_cycle_ || !faults_.empty()) return 0;
        MasterRec& rec = masters_[m];
        const bool owner = owner_ == m;
        if (!owner && (owner_ != kNone || requesters_ != 0 || rec.requesting || rec.wants_lock)) return 0;
        const WindowRec* w = decode(info.space, am, address);
        if (w == nullptr) return 0;
        // Whole cycles inside the window, and short of a release-on-access
        // register: the cycles there go one by one, then the run goes on.
        again = true;
        const uint64_t after_first = w->last - address;
        n = after_first >= data.size() - 1 ? data.size() : static_cast<size_t>((after_first + 1) / cycle * cycle);
        if (rora_count_ > 0) n = std::min(n, before_release_register(info.space, address, n, cycle));
        if (n == 0) return 0;
        again = false;
        const Width width = cycle == 1 ? Width::D8 : cycle == 2 ? Width::D16 : Width::D32;
        const SlaveAccess first{
            am,    info,  info.space, address, address - w->placement.base + w->placement.slave_offset,
            width, false, false,      false,   m};
        Slave* const slave = w->slave;
        SlaveReply reply;
        in_cycle_ = true;
        const bool served = dir == Direction::Read ? slave->read_run(first, data.first(n), reply)
                                                   : slave->write_run(first, data.first(n), reply);
        in_cycle_ = false;
        if (!served) {
            again = false;
            return 0;
        }
        if (!owner) {
            // Granted for the run, as run() grants a free bus.
            owner_ = m;
            last_level_ = rec.level;
        }
        rec.reserved = false;
        end_tenure(m);
        total.bus_time += reply.latency;
        charge(m, static_cast<uint64_t>(reply.latency.count()));
        stall = take_stall(m);
    }
    if (stall != 0) clock_.stall(stall);
    return n;
}

size_t Backplane::before_release_register(Space space, uint64_t address, size_t n, unsigned cycle) const {
    const uint64_t last = address + (n - 1);
    size_t cut = n;
    for (const InterrupterRec& r : interrupters_) {
        if (!r.attached || !r.rora_set || r.rora_space != space) continue;
        if (address <= r.rora_last && r.rora_base <= last)
            cut = std::min<size_t>(cut, r.rora_base <= address ? 0 : (r.rora_base - address) / cycle * cycle);
    }
    return cut;
}

Result Backplane::single_run(uint32_t m, Direction dir, uint8_t am, uint64_t address, unsigned cycle,
                             std::span<std::byte> data) {
    const auto info = decode_am(am);
    const size_t n = data.size();
    Result total;
    bool fast = info && (info->transfer == Transfer::Single || info->transfer == Transfer::UserDefined) &&
                (cycle == 1 || cycle == 2 || cycle == 4) && (address & (cycle - 1)) == 0 && (n & (cycle - 1)) == 0 &&
                n > 0 && fits_space(info->space, address, n);
    size_t done = 0;
    while (done < n) {
        if (fast) {
            const size_t part = std::min(n - done, kRunTenureBytes);
            bool again = false;
            const size_t moved =
                fast_run(m, dir, am, *info, address + done, cycle, data.subspan(done, part), total, again);
            done += moved;
            if (moved == part) continue;
            // A cycle one by one, then the fast way again where only a place
            // in the run stopped it; whatever else stopped it holds for the
            // rest of the run.
            fast = again;
        }
        const size_t step = std::min<size_t>(cycle, n - done);
        const Result r = single(m, dir, am, address + done, data.subspan(done, step));
        total.bus_time += r.bus_time;
        total.waited += r.waited;
        if (!r.ok()) {
            total.status = r.status;
            total.bus_timer = r.bus_timer;
            break;
        }
        done += step;
    }
    total.bytes = done;
    return total;
}

// ---- block transfers

Result Backplane::block(uint32_t m, Direction dir, uint8_t am, Space xam_space, uint64_t address, Width beat,
                        std::span<std::byte> data) {
    const auto info = decode_am(am);
    const size_t n = data.size();
    const unsigned b = bytes_of(beat);
    Space space = info ? info->space : Space::A32;
    uint64_t boundary = kBltBoundary;
    bool valid = info.has_value();
    if (valid) {
        switch (info->transfer) {
            case Transfer::Block: valid = beat != Width::D64; break;
            case Transfer::Mblt:
                valid = beat == Width::D64;
                boundary = kMbltBoundary;
                break;
            case Transfer::TwoEdge:
                valid = beat == Width::D64 && (xam_space == Space::A32 || xam_space == Space::A64);
                space = xam_space;
                boundary = kMbltBoundary;
                break;
            case Transfer::UserDefined: boundary = beat == Width::D64 ? kMbltBoundary : kBltBoundary; break;
            default: valid = false;
        }
    }
    // Beats and boundaries are powers of two: masks instead of divisions.
    if (!valid || n == 0 || (n & (b - 1)) != 0 || (address & (b - 1)) != 0 || !fits_space(space, address, n))
        return illegal(m, CycleKind::Block, am, address, dir, n);

    return run(m, [&](Result& r, std::optional<int64_t>) {
        uint64_t cur = address;
        size_t done = 0;
        while (done < n) {
            const size_t burst = static_cast<size_t>(std::min<uint64_t>(n - done, boundary - (cur & (boundary - 1))));
            LogEntry e;
            if (options_.log_enabled) e.time = clock_.interrupt_time();
            e.master = m;
            e.kind = CycleKind::Block;
            e.am = am;
            e.space = space;
            e.address = cur;
            e.width = beat;
            e.direction = dir;
            const WindowRec* w = decode(space, am, cur);
            if (w == nullptr) {
                r.status = Status::BusError;
                r.bus_timer = true;
                r.bus_time += timer_value();
                e.status = r.status;
                e.timeout = e.duration = timer_value();
                record(e);
                break;
            }
            const WindowRec win = *w;
            const size_t here = static_cast<size_t>(std::min<uint64_t>(burst, win.last - cur + 1));
            SlaveAccess access{am,   *info, space, cur,   cur - win.placement.base + win.placement.slave_offset,
                               beat, false, true,  false, m};
            const std::span<std::byte> part = data.subspan(done, here);
            const SlaveReply reply =
                dir == Direction::Read ? win.slave->read(access, part) : win.slave->write(access, part);
            e.duration = reply.latency;
            r.bus_time += reply.latency;
            if (reply.kind == SlaveReply::Kind::Ack) {
                done += here;
                e.size = static_cast<uint32_t>(here);
                e.data = first_bytes(part);
                record(e);
                if (rora_count_ > 0) release_on_access(space, cur, here);
                if (here < burst) {
                    // The beat after the window's end goes unanswered.
                    LogEntry t = e;
                    t.address = cur + here;
                    t.size = 0;
                    t.data = 0;
                    t.status = Status::BusError;
                    t.timeout = t.duration = timer_value();
                    record(t);
                    r.status = Status::BusError;
                    r.bus_timer = true;
                    r.bus_time += timer_value();
                    break;
                }
                cur += burst;
                continue;
            }
            r.status = Status::BusError;
            if (reply.kind == SlaveReply::Kind::NoResponse) {
                r.bus_timer = true;
                r.bus_time += timer_value();
                e.timeout = timer_value();
                e.duration += timer_value();
            }
            e.status = r.status;
            record(e);
            break;
        }
        r.bytes = done;
        if (dir == Direction::Read && done < n)
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(done), data.end(), std::byte{0xFF});
    });
}

// ---- read-modify-write

Result Backplane::read_modify_write(uint32_t m, uint8_t am, uint64_t address, unsigned size,
                                    const std::function<std::optional<uint64_t>(uint64_t)>& modify) {
    const auto info = decode_am(am);
    const auto lanes = lanes_of(address, size);
    if (!info || !lanes || lanes->unaligned || size > 4 ||
        (info->transfer != Transfer::Single && info->transfer != Transfer::UserDefined) ||
        !fits_space(info->space, address, size))
        return illegal(m, CycleKind::ReadModifyWrite, am, address, Direction::Read, size);

    return run(m, [&](Result& r, std::optional<int64_t>) {
        LogEntry e;
        e.time = clock_.interrupt_time();
        e.master = m;
        e.kind = CycleKind::ReadModifyWrite;
        e.am = am;
        e.space = info->space;
        e.address = address;
        e.width = lanes->width;
        e.size = size;
        e.direction = Direction::Read;
        std::array<std::byte, 8> buf{};  // 8: room for any size load_be() takes
        const std::span<std::byte> bytes(buf.data(), size);
        const WindowRec* w = decode(info->space, am, address);
        SlaveReply reply = SlaveReply::no_response();
        WindowRec win{};
        if (w != nullptr && size - 1 <= w->last - address) {
            win = *w;
            SlaveAccess access{
                am,           *info, info->space, address, address - win.placement.base + win.placement.slave_offset,
                lanes->width, false, false,       true,    m};
            reply = win.slave->read(access, bytes);
            r.bus_time = reply.latency;
            if (reply.kind == SlaveReply::Kind::Ack) {
                r.value = load_be(bytes);
                e.data = r.value;
                if (const std::optional<uint64_t> next = modify(r.value)) {
                    store_be(bytes, *next);
                    e.written = load_be(bytes);
                    e.wrote = true;
                    e.direction = Direction::Write;
                    reply = win.slave->write(access, bytes);
                    r.bus_time += reply.latency;
                }
            }
        }
        if (reply.kind == SlaveReply::Kind::Ack) {
            r.bytes = size;
        } else {
            r.status = Status::BusError;
            if (reply.kind == SlaveReply::Kind::NoResponse) {
                r.bus_timer = true;
                r.bus_time += timer_value();
                e.timeout = timer_value();
            }
        }
        e.status = r.status;
        e.duration = r.bus_time;
        record(e);
        if (r.ok() && rora_count_ > 0) release_on_access(info->space, address, size);
    });
}

// ---- address-only

Result Backplane::address_only(uint32_t m, uint8_t am, uint64_t address) {
    const auto info = decode_am(am);
    if (!info ||
        (info->transfer != Transfer::Single && info->transfer != Transfer::UserDefined &&
         info->transfer != Transfer::Lock) ||
        address > space_last(info->space))
        return illegal(m, CycleKind::AddressOnly, am, address, Direction::Read, 0);

    return run(m, [&](Result& r, std::optional<int64_t>) {
        LogEntry e;
        e.time = clock_.interrupt_time();
        e.master = m;
        e.kind = CycleKind::AddressOnly;
        e.am = am;
        e.space = info->space;
        e.address = address;
        const WindowRec* w = decode(info->space, am, address);
        SlaveReply reply = SlaveReply::no_response();
        if (w != nullptr) {
            const WindowRec win = *w;
            SlaveAccess access{
                am,         *info, info->space, address, address - win.placement.base + win.placement.slave_offset,
                Width::D32, false, false,       false,   m};
            reply = win.slave->address_only(access);
        }
        r.bus_time = reply.latency;
        if (reply.kind != SlaveReply::Kind::Ack) r.status = Status::BusError;
        if (reply.kind == SlaveReply::Kind::NoResponse) {
            r.bus_timer = true;
            r.bus_time = timer_value();
            e.timeout = r.bus_time;
        }
        e.status = r.status;
        e.duration = r.bus_time;
        record(e);
    });
}

// ---- interrupt acknowledge

Result Backplane::acknowledge(uint32_t m, int level, Width width) {
    if (level < 1 || level > 7 || width == Width::D64)
        return illegal(m, CycleKind::Acknowledge, 0, static_cast<uint64_t>(level < 0 ? 0 : level), Direction::Read,
                       bytes_of(width));

    return run(m, [&](Result& r, std::optional<int64_t>) {
        LogEntry e;
        e.time = clock_.interrupt_time();
        e.master = m;
        e.kind = CycleKind::Acknowledge;
        e.address = static_cast<uint64_t>(level);
        e.width = width;
        e.size = bytes_of(width);
        // The acknowledge travels down the daisy chain from the lowest slot;
        // the first interrupter with a request on this level takes it.
        InterrupterRec* responder = nullptr;
        uint32_t responder_id = 0;
        for (uint32_t i = 0; i < interrupters_.size(); ++i) {
            InterrupterRec& it = interrupters_[i];
            if (!it.attached || !it.pending[level]) continue;
            if (responder == nullptr || it.slot < responder->slot) {
                responder = &it;
                responder_id = i;
            }
        }
        if (responder == nullptr) {
            r.status = Status::BusError;
            r.bus_timer = true;
            r.bus_time = timer_value();
            e.timeout = r.bus_time;
        } else {
            // The status/ID goes out on the lanes both sides have; a narrower
            // cycle takes the low-order bits.
            const unsigned bits = 8 * std::min(bytes_of(width), bytes_of(responder->width));
            const uint32_t mask = bits >= 32 ? 0xFFFF'FFFFu : (1u << bits) - 1;
            r.value = responder->status_id[level] & mask;
            r.bytes = bytes_of(width);
            if (responder->release == InterruptRelease::OnAcknowledge) {
                responder->pending[level] = false;
                recompute_irq();
            }
            Event ack{Event::Kind::Acknowledge, responder_id};
            ack.level = level;
            ack.value = static_cast<uint32_t>(r.value);
            post(ack);
        }
        e.status = r.status;
        e.data = r.value;
        e.duration = r.bus_time;
        record(e);
    });
}

}  // namespace tarnwick::sim::vme
