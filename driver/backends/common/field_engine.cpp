#include "driver/backends/common/field_engine.h"

#include <map>

namespace tarnwick::backends {

struct FieldEngine::Instance {
    const FieldTable* table;
    std::mutex mutex;
    // Both guarded by the mutex; a destroyed instance has neither.
    bool alive = true;
    std::shared_ptr<RegisterHardware> hardware;
    std::vector<ImagePair> image;  // per register of the table

    Instance(const FieldTable& t, std::shared_ptr<RegisterHardware> hw)
        : table(&t), hardware(std::move(hw)), image(t.register_count()) {}

    std::uint32_t read(std::uint32_t number) {
        const FieldDef* f = table->field(number);
        if (!f) return 0;
        const std::uint32_t r = table->register_index(number);
        const RegisterMasks& m = table->masks(r);
        std::lock_guard lock(mutex);
        if (!hardware) return 0;
        ImagePair& pair = image[r];
        if (f->kind == FieldKind::ReadWrite || f->kind == FieldKind::ReadOnly) {
            const std::uint32_t v = hardware->read_register(f->register_offset);
            const std::uint32_t readable = m.read_write | m.read_only;
            pair.last_read = (pair.last_read & ~readable) | (v & readable);
            pair.pending = (pair.pending & ~m.read_write) | (v & m.read_write);
        }
        const std::uint32_t word =
            (f->kind == FieldKind::ReadWrite || f->kind == FieldKind::ReadOnly) ? pair.last_read : pair.pending;
        return (word >> f->shift) & field_mask(f->width);
    }

    bool write(std::uint32_t number, std::uint32_t value, bool to_hardware) {
        std::lock_guard lock(mutex);
        return write_locked(number, value, to_hardware);
    }

    bool write_locked(std::uint32_t number, std::uint32_t value, bool to_hardware) {
        const FieldDef* f = table->field(number);
        if (!f || !hardware) return false;
        const std::uint32_t r = table->register_index(number);
        const RegisterMasks& m = table->masks(r);
        const std::uint32_t bits = field_mask(f->width) << f->shift;
        const std::uint32_t v = (value << f->shift) & bits;
        ImagePair& pair = image[r];
        if (f->kind == FieldKind::ReadWrite || f->kind == FieldKind::ReadOnly)
            pair.last_read = (pair.last_read & ~bits) | v;
        if (f->kind != FieldKind::ReadOnly) pair.pending = (pair.pending & ~bits) | v;
        if (to_hardware && f->kind != FieldKind::ReadOnly) {
            hardware->write_register(f->register_offset, pair.pending);
            pair.pending = (pair.pending & m.keep_after_write) | m.set_after_write;
        }
        return true;
    }
};

FieldEngine::FieldEngine() = default;
FieldEngine::~FieldEngine() = default;

std::uint32_t FieldEngine::create_instance(const FieldTable& table, std::shared_ptr<RegisterHardware> hardware) {
    std::lock_guard lock(mutex_);
    instances_.push_back(std::make_unique<Instance>(table, std::move(hardware)));
    auto next = std::make_unique<std::vector<Instance*>>();
    next->reserve(instances_.size());
    for (const auto& i : instances_) next->push_back(i.get());
    published_.store(next.get(), std::memory_order_release);
    tables_.push_back(std::move(next));
    return static_cast<std::uint32_t>(instances_.size());
}

bool FieldEngine::destroy_instance(std::uint32_t instance) {
    Instance* i = find(instance);
    if (!i) return false;
    std::lock_guard lock(i->mutex);
    if (!i->alive) return false;
    i->alive = false;
    i->hardware.reset();
    i->image = {};
    return true;
}

FieldEngine::Instance* FieldEngine::find(std::uint32_t instance) const {
    const std::vector<Instance*>* table = published_.load(std::memory_order_acquire);
    if (!table || instance == 0 || instance > table->size()) return nullptr;
    return (*table)[instance - 1];
}

std::uint32_t FieldEngine::read_field(std::uint32_t instance, std::uint32_t field) {
    Instance* i = find(instance);
    return i ? i->read(field) : 0;
}

bool FieldEngine::write_field(std::uint32_t instance, std::uint32_t field, std::uint32_t value) {
    Instance* i = find(instance);
    return i && i->write(field, value, true);
}

bool FieldEngine::write_image(std::uint32_t instance, std::uint32_t field, std::uint32_t value) {
    Instance* i = find(instance);
    return i && i->write(field, value, false);
}

bool FieldEngine::apply_batch(std::uint32_t instance, std::span<const FieldWrite> list) {
    Instance* i = find(instance);
    if (!i) return false;
    // One hold of the instance for the whole list: a batch of a hundred
    // entries is one operation of the instance.
    std::lock_guard lock(i->mutex);
    for (const FieldWrite& entry : list) {
        if (entry.field == 0) break;
        const bool image_only = entry.field < 0;
        // Negating the most negative number is not a field number either.
        const std::uint32_t number = image_only ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(entry.field))
                                                : static_cast<std::uint32_t>(entry.field);
        if (!i->write_locked(number, entry.value, !image_only)) return false;
    }
    return true;
}

std::optional<std::size_t> batch_fault(const FieldTable& table, std::span<const FieldWrite> list) {
    std::map<std::uint32_t, std::size_t> unsent;  // register index -> first image-only entry
    for (std::size_t i = 0; i < list.size() && list[i].field != 0; ++i) {
        const std::int64_t f = list[i].field;
        const auto number = static_cast<std::uint32_t>(f < 0 ? -f : f);
        // An unknown number is reported at once, ahead of image-only entries noted so far.
        if (!table.field(number)) return i;
        const std::uint32_t r = table.register_index(number);
        const FieldKind kind = table.field(number)->kind;
        if (f < 0)
            unsent.try_emplace(r, i);
        else if (kind != FieldKind::ReadOnly)
            unsent.erase(r);  // this write sends the register's pending word
    }
    std::optional<std::size_t> first;
    // The map is ordered by register, not by list position, so the smallest index has to be
    // searched for.
    for (const auto& [reg, index] : unsent)
        if (!first || index < *first) first = index;
    return first;
}

FieldEngine::ImagePair FieldEngine::image_of(std::uint32_t instance, std::uint32_t field) {
    Instance* i = find(instance);
    if (!i || !i->table->field(field)) return {};
    std::lock_guard lock(i->mutex);
    if (!i->alive) return {};
    return i->image[i->table->register_index(field)];
}

}  // namespace tarnwick::backends
