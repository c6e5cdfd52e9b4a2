#include "sim/address_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "sim/seq_words.h"

namespace tarnwick::sim {

static_assert(std::endian::native == std::endian::little, "RAM words are stored in host order");

namespace {

// Limits sizes to what load and store can copy, since both work on an 8-byte variable.
bool valid_size(unsigned size) { return size == 1 || size == 2 || size == 4 || size == 8; }

uint64_t load(const std::byte* p, unsigned size) {
    // Starts at zero because memcpy fills only the low bytes: 78 56 34 12 read with size 4 gives
    // 0x12345678.
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    return v;
}

// Copies the low size bytes of v, so higher bits in the value are ignored. Neither this nor load
// needs addr to be aligned.
void store(std::byte* p, unsigned size, uint64_t v) { std::memcpy(p, &v, size); }

// Finds the entry containing addr in a layer sorted by base; overlapping
// entries resolve to the lowest base that contains addr.
template <class E>
const E* find_in(const std::vector<E>& layer, uint64_t addr) {
    auto it =
        std::upper_bound(layer.begin(), layer.end(), addr, [](uint64_t a, const E& e) { return a < e.d.range.base; });
    for (auto i = layer.begin(); i != it; ++i) {
        if (i->d.range.contains(addr)) return &*i;
    }
    return nullptr;
}

}  // namespace

// Replaces the whole RAM layout. Segments are only ever set together with ram_, which is why
// resolve_locked can use ram_ without a null check once a segment matches.
void AddressMap::set_ram(Ram& ram, std::vector<RamSegment> segments) {
    std::unique_lock lock(mutex_);
    std::sort(segments.begin(), segments.end(),
              [](const RamSegment& a, const RamSegment& b) { return a.range.base < b.range.base; });
    ram_ = &ram;
    ram_segments_ = std::move(segments);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void AddressMap::sort_layer(std::vector<Entry>& layer) {
    // Stable, so of two entries with the same base the one added first stays first and wins in
    // find_in.
    std::stable_sort(layer.begin(), layer.end(),
                     [](const Entry& a, const Entry& b) { return a.d.range.base < b.d.range.base; });
}

AddressMap::DecoderId AddressMap::add(Layer layer, hal::AddressRange range, MmioTarget& target,
                                      uint64_t target_offset) {
    std::unique_lock lock(mutex_);
    // Ids come from one counter shared by all layers, which is why remove can take an id without
    // its layer.
    const DecoderId id = next_id_++;
    auto& l = layers_[static_cast<int>(layer)];
    l.push_back(Entry{id, Decoder{range, &target, target_offset}});
    sort_layer(l);
    generation_.fetch_add(1, std::memory_order_acq_rel);
    return id;
}

// An unknown id removes nothing, but the generation still moves and mappings resolve once more.
void AddressMap::remove(DecoderId id) {
    std::unique_lock lock(mutex_);
    for (auto& l : layers_) {
        std::erase_if(l, [id](const Entry& e) { return e.id == id; });
    }
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

void AddressMap::replace_layer(Layer layer, std::vector<Decoder> decoders) {
    std::unique_lock lock(mutex_);
    auto& l = layers_[static_cast<int>(layer)];
    // Also drops entries placed in this layer by add, whose ids then match nothing. The new
    // entries' ids are not handed out, so only another replace_layer can take them away.
    l.clear();
    for (auto& d : decoders) {
        if (d.range.length != 0 && d.target != nullptr) l.push_back(Entry{next_id_++, d});
    }
    sort_layer(l);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

// RAM is searched first and hides a device at the same address; then the layers are searched in
// index order and the first hit wins. With no hit, the default Resolved is returned. The caller
// must hold mutex_.
AddressMap::Resolved AddressMap::resolve_locked(uint64_t addr) const {
    Resolved r;
    for (const auto& seg : ram_segments_) {
        if (seg.range.contains(addr)) {
            r.kind = Resolved::Kind::ram;
            r.range = seg.range;
            r.host = ram_->data() + seg.ram_offset;
            return r;
        }
    }
    for (const auto& l : layers_) {
        if (const Entry* e = find_in(l, addr)) {
            r.kind = Resolved::Kind::device;
            r.range = e->d.range;
            r.target = e->d.target;
            r.target_offset = e->d.target_offset;
            return r;
        }
    }
    return r;
}

AddressMap::Resolved AddressMap::resolve(uint64_t addr) const {
    std::shared_lock lock(mutex_);
    return resolve_locked(addr);
}

bool AddressMap::decoded(uint64_t addr) const { return resolve(addr).kind != Resolved::Kind::none; }

bool AddressMap::decoded_range(uint64_t addr, uint64_t length) const {
    for (uint64_t a = addr; a < addr + length; a = (a | 0xFFF) + 1)
        if (!decoded(a)) return false;
    return length == 0 || decoded(addr + length - 1);
}

uint64_t AddressMap::access_read(const Resolved& r, uint64_t addr, unsigned size) {
    if (!valid_size(size)) return 0;
    // The first byte decides: an access that starts at an undecoded address is unclaimed as a
    // whole and counted once, whatever its later bytes would hit.
    if (r.kind == Resolved::Kind::none) {
        unclaimed_.fetch_add(1, std::memory_order_relaxed);
        return all_ones(size);
    }
    if (r.range.contains(hal::AddressRange{addr, size})) {
        const uint64_t off = addr - r.range.base;
        if (r.kind == Resolved::Kind::ram) return load(r.host + off, size);
        return r.target->mmio_read(off + r.target_offset, size) & all_ones(size);
    }
    // The access runs past this entry: do it byte by byte, each byte decoded
    // on its own.
    uint64_t v = 0;
    // Ends after one level, since a single byte always fits the entry it resolved to. A 4-byte
    // read starting 2 bytes before the end of an entry takes 2 bytes from it and decodes the other
    // 2 afresh, each counted as unclaimed if nothing is there.
    for (unsigned i = 0; i < size; ++i) v |= (read(addr + i, 1) & 0xFF) << (8 * i);
    return v;
}

void AddressMap::access_write(const Resolved& r, uint64_t addr, unsigned size, uint64_t value) {
    if (!valid_size(size)) return;
    if (r.kind == Resolved::Kind::none) {
        unclaimed_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (r.range.contains(hal::AddressRange{addr, size})) {
        const uint64_t off = addr - r.range.base;
        if (r.kind == Resolved::Kind::ram) {
            const auto w = ram_->memory().writing();
            store(r.host + off, size, value);
        } else {
            r.target->mmio_write(off + r.target_offset, size, value & all_ones(size));
        }
        return;
    }
    for (unsigned i = 0; i < size; ++i) write(addr + i, 1, (value >> (8 * i)) & 0xFF);
}

void AddressMap::access_read_run(const Resolved& r, uint64_t addr, unsigned size, std::span<std::byte> bytes) {
    const uint64_t off = addr - r.range.base;
    switch (r.kind) {
        case Resolved::Kind::none:
            unclaimed_.fetch_add(bytes.size() / size, std::memory_order_relaxed);
            std::fill(bytes.begin(), bytes.end(), std::byte{0xFF});
            return;
        case Resolved::Kind::ram: std::memcpy(bytes.data(), r.host + off, bytes.size()); return;
        case Resolved::Kind::device: r.target->mmio_read_run(off + r.target_offset, size, bytes); return;
    }
}

void AddressMap::access_write_run(const Resolved& r, uint64_t addr, unsigned size, std::span<const std::byte> bytes) {
    const uint64_t off = addr - r.range.base;
    switch (r.kind) {
        case Resolved::Kind::none: unclaimed_.fetch_add(bytes.size() / size, std::memory_order_relaxed); return;
        case Resolved::Kind::ram: {
            const auto w = ram_->memory().writing();
            std::memcpy(r.host + off, bytes.data(), bytes.size());
            return;
        }
        case Resolved::Kind::device: r.target->mmio_write_run(off + r.target_offset, size, bytes); return;
    }
}

uint64_t AddressMap::read(uint64_t addr, unsigned size) { return access_read(resolve(addr), addr, size); }

void AddressMap::write(uint64_t addr, unsigned size, uint64_t value) { access_write(resolve(addr), addr, size, value); }

namespace {

// The widest naturally aligned unit (1, 2, 4, 8) at addr that fits in left.
unsigned unit_at(uint64_t addr, uint64_t left) {
    // With 13 bytes left at 0x1003 the block loops use units of 1, 4 and 8 bytes, at 0x1003,
    // 0x1004 and 0x1008.
    for (unsigned u : {8u, 4u, 2u}) {
        if (addr % u == 0 && left >= u) return u;
    }
    return 1;
}

}  // namespace

// Resolves again at each step, so a block may cross RAM, devices and gaps. RAM is copied in one
// piece up to the end of its segment, while everything else goes through access_read in aligned
// units, as a device may react to the width of an access.
void AddressMap::read_block(uint64_t addr, std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        const uint64_t a = addr + done;
        const Resolved r = resolve(a);
        const uint64_t left = out.size() - done;
        if (r.kind == Resolved::Kind::ram) {
            const uint64_t n = std::min<uint64_t>(left, r.range.end() - a);
            std::memcpy(out.data() + done, r.host + (a - r.range.base), n);
            done += n;
            continue;
        }
        const unsigned u = unit_at(a, left);
        const uint64_t v = access_read(r, a, u);
        for (unsigned i = 0; i < u; ++i) out[done + i] = static_cast<std::byte>(v >> (8 * i));
        done += u;
    }
}

void AddressMap::write_block(uint64_t addr, std::span<const std::byte> in) {
    size_t done = 0;
    while (done < in.size()) {
        const uint64_t a = addr + done;
        const Resolved r = resolve(a);
        const uint64_t left = in.size() - done;
        if (r.kind == Resolved::Kind::ram) {
            const uint64_t n = std::min<uint64_t>(left, r.range.end() - a);
            const auto w = ram_->memory().writing();
            std::memcpy(r.host + (a - r.range.base), in.data() + done, n);
            done += n;
            continue;
        }
        const unsigned u = unit_at(a, left);
        uint64_t v = 0;
        for (unsigned i = 0; i < u; ++i) v |= static_cast<uint64_t>(in[done + i]) << (8 * i);
        access_write(r, a, u, v);
        done += u;
    }
}

std::vector<hal::AddressRange> AddressMap::ram_ranges() const {
    std::shared_lock lock(mutex_);
    std::vector<hal::AddressRange> out;
    for (const auto& seg : ram_segments_) out.push_back(seg.range);
    return out;
}

std::optional<hal::RamView> AddressMap::ram_view(uint64_t addr, uint64_t length) {
    std::shared_lock lock(mutex_);
    if (length == 0 || ram_ == nullptr) return std::nullopt;
    for (const auto& seg : ram_segments_) {
        if (seg.range.contains(hal::AddressRange{addr, length})) {
            const uint64_t off = seg.ram_offset + (addr - seg.range.base);
            // Host bytes handed out get pages of their own first.
            if (!ram_->memory().pin(off, length)) return std::nullopt;
            return hal::RamView{addr, ram_->bytes().subspan(off, length), &ram_->memory(), off};
        }
    }
    return std::nullopt;
}

std::optional<hal::RamView> AddressMap::direct_view(uint64_t addr, uint64_t length) {
    if (auto ram = ram_view(addr, length)) return ram;
    if (length == 0) return std::nullopt;
    const Resolved r = resolve(addr);
    // A span that begins in RAM but was refused by ram_view also ends here, as does one running
    // past its device entry.
    if (r.kind != Resolved::Kind::device || !r.range.contains(hal::AddressRange{addr, length})) return std::nullopt;
    auto v = r.target->direct_view(addr - r.range.base + r.target_offset, length);
    if (!v || v->bytes.size() != length) return std::nullopt;
    // The target was asked by its own offset, so the physical address is filled in here.
    v->physical = addr;
    return v;
}

namespace {

// A mapping keeps the entry its last address resolved to and re-resolves
// only when the map changed since or an address falls outside it.  The
// cached entry is read without a lock (register accesses through a mapping
// are the machine's hottest path); a miss resolves under the mapping's own
// lock.
class SimMapping final : public hal::PhysicalMapping {
public:
    SimMapping(AddressMap& map, uint64_t base, uint64_t length) : map_(map), base_(base), length_(length) {}
    uint64_t physical_base() const override { return base_; }
    uint64_t length() const override { return length_; }

    uint64_t read(uint64_t offset, unsigned size) override {
        if (!inside(offset, size)) return all_ones(size);
        const uint64_t addr = base_ + offset;
        return map_.access_read(entry_for(addr), addr, size);
    }
    void write(uint64_t offset, unsigned size, uint64_t value) override {
        // An access not wholly inside the mapping never reaches the map: writes are dropped, reads
        // give all_ones, and neither is counted as unclaimed.
        if (!inside(offset, size)) return;
        const uint64_t addr = base_ + offset;
        map_.access_write(entry_for(addr), addr, size, value);
    }

    // Runs: each part that lies inside one entry of the map goes there in
    // one call; an access across an entry's end goes on its own.
    void read_run(uint64_t offset, unsigned size, std::span<std::byte> bytes) override {
        for_parts(offset, size, bytes.size(), [&](const AddressMap::Resolved& r, uint64_t addr, size_t at, size_t n) {
            if (n != 0) {
                map_.access_read_run(r, addr, size, bytes.subspan(at, n));
            } else {
                const uint64_t v = read(offset + at, size);
                std::memcpy(bytes.data() + at, &v, size);
            }
        });
    }
    void write_run(uint64_t offset, unsigned size, std::span<const std::byte> bytes) override {
        for_parts(offset, size, bytes.size(), [&](const AddressMap::Resolved& r, uint64_t addr, size_t at, size_t n) {
            if (n != 0) {
                map_.access_write_run(r, addr, size, bytes.subspan(at, n));
            } else {
                uint64_t v = 0;
                std::memcpy(&v, bytes.data() + at, size);
                write(offset + at, size, v);
            }
        });
    }

private:
    using Kind = AddressMap::Resolved::Kind;

    // Calls part(entry, address, byte offset, bytes) for each stretch of
    // whole units inside one entry, and with 0 bytes for a unit that is not
    // (it crosses the entry's end, or lies outside the mapping), which the
    // part makes as a single access.
    template <class Part>
    void for_parts(uint64_t offset, unsigned size, size_t length, Part&& part) {
        if (size != 1 && size != 2 && size != 4 && size != 8) return;
        length = length / size * size;
        size_t at = 0;
        while (at < length) {
            if (!inside(offset + at, size)) {
                part(AddressMap::Resolved{}, base_ + offset + at, at, 0);
                at += size;
                continue;
            }
            const uint64_t addr = base_ + offset + at;
            const AddressMap::Resolved r = entry_for(addr);
            const uint64_t left = std::min<uint64_t>(length - at, length_ - (offset + at));
            const uint64_t in_entry = r.kind == Kind::none ? left : std::min<uint64_t>(left, r.range.end() - addr);
            const size_t n = static_cast<size_t>(in_entry / size * size);
            part(r, addr, at, n);
            at += n == 0 ? size : n;
        }
    }
    // The cached entry as words: generation, kind, range base and length,
    // host address, target, target offset.
    using Words = SeqWords<7>::Words;

    // Subtracts instead of adding so that a huge offset cannot wrap. With length 0x1000, offset
    // 0xFFE and size 4, only 2 bytes remain and the access is refused.
    bool inside(uint64_t offset, unsigned size) const { return offset < length_ && size <= length_ - offset; }

    // The word order must match the one entry_for writes.
    static AddressMap::Resolved unpack(const Words& w) {
        AddressMap::Resolved r;
        r.kind = static_cast<Kind>(w[1]);
        r.range = hal::AddressRange{w[2], w[3]};
        r.host = reinterpret_cast<std::byte*>(static_cast<uintptr_t>(w[4]));
        r.target = reinterpret_cast<MmioTarget*>(static_cast<uintptr_t>(w[5]));
        r.target_offset = w[6];
        return r;
    }

    AddressMap::Resolved entry_for(uint64_t addr) {
        // Must be read before resolving. If the map changes in between, the entry is stored under
        // the older generation and the next access resolves again; read afterwards, a stale entry
        // could pass as current.
        const uint64_t gen = map_.generation();
        const Words w = cached_.read();
        // An unclaimed result is not reused, so accesses to undecoded addresses resolve every
        // time.
        if (w[0] == gen && static_cast<Kind>(w[1]) != Kind::none) {
            AddressMap::Resolved r = unpack(w);
            if (r.range.contains(addr)) return r;
        }
        std::lock_guard lock(cache_mutex_);
        const AddressMap::Resolved r = map_.resolve(addr);
        cached_.write(Words{gen, static_cast<uint64_t>(r.kind), r.range.base, r.range.length,
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r.host)),
                            static_cast<uint64_t>(reinterpret_cast<uintptr_t>(r.target)), r.target_offset});
        return r;
    }

    // Held by reference, so the map must outlive its mappings.
    AddressMap& map_;
    uint64_t base_;
    uint64_t length_;
    std::mutex cache_mutex_;  // serialises updates of the cached entry
    SeqWords<7> cached_;      // generation 0: nothing cached yet
};

}  // namespace

std::unique_ptr<hal::PhysicalMapping> AddressMap::map(uint64_t addr, uint64_t length) {
    // Refuses a range whose last byte would pass the top of the address space: with length 0x1000
    // the highest base allowed is 0xFFFFFFFFFFFFF000. Nothing has to be decoded there yet, since
    // addresses are resolved on access.
    if (length == 0 || addr > ~0ull - (length - 1)) return nullptr;
    return std::make_unique<SimMapping>(*this, addr, length);
}

}  // namespace tarnwick::sim
