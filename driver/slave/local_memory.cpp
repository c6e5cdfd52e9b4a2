#include "driver/slave/local_memory.h"

#include "driver/slave/messages.h"

namespace tarnwick::slave {

namespace sf = grammar::slave_flags;

namespace {

access::Decision refuse(std::string_view format) {
    access::Decision d;
    d.format = format;
    return d;
}

}  // namespace

LocalMemory::LocalMemory(Source source, std::uint64_t physical, std::uint64_t length, bool chosen_by_system,
                         std::unique_ptr<hal::IoSpace> view, std::unique_ptr<hal::CommonBuffer> buffer,
                         std::function<void()> give_back)
    : source_(source),
      physical_(physical),
      length_(length),
      chosen_by_system_(chosen_by_system),
      view_(std::move(view)),
      buffer_(std::move(buffer)),
      give_back_(std::move(give_back)) {
    if (view_ && view_->ram()) bytes_ = view_->ram()->bytes.first(static_cast<std::size_t>(length_));
    if (buffer_)
        bytes_ = buffer_->host().subspan(static_cast<std::size_t>(physical_ - buffer_->logical_address()),
                                         static_cast<std::size_t>(length_));
}

std::optional<LocalMemory::SharedPlace> LocalMemory::shared_place() const {
    if (view_ && view_->ram() && view_->ram()->shared) {
        const hal::RamView& v = *view_->ram();
        return SharedPlace{v.shared, v.shared_offset, v.shared_offset, v.shared_offset + length_};
    }
    if (buffer_ && buffer_->view().shared) {
        const hal::RamView& v = buffer_->view();
        return SharedPlace{v.shared, v.shared_offset + (physical_ - buffer_->logical_address()), v.shared_offset,
                           v.shared_offset + v.bytes.size()};
    }
    return std::nullopt;
}

LocalMemory::~LocalMemory() {
    // Memory that was this offer's own leaves the processes it was mapped
    // into before anyone else can get it.
    const auto place = shared_place();
    const bool own = chosen_by_system_ || give_back_;
    // Unmapped first, then the block goes back to the table (or the buffer
    // to the HAL).
    view_.reset();
    if (place && own) place->memory->withdraw(place->owned_from, place->owned_to - place->owned_from);
    if (give_back_) give_back_();
    buffer_.reset();
}

MemoryResult choose_memory(MemoryServices& s, const grammar::SlavePart& part, std::uint64_t length,
                           std::uint64_t unit) {
    if (part.flags & sf::local_io_space) return refuse(msg::io_auto);
    if (part.flags & sf::location_monitor)
        return std::make_shared<LocalMemory>(LocalMemory::Source::none, 0, length, true, nullptr, nullptr, nullptr);

    // The slave RAM first.
    SlaveRamTable::Allocation block;
    s.synchronised([&] { block = s.table.allocate(0, length, true); });
    if (block.result == RamResult::out_of_memory) return refuse(msg::table_full);
    if (block.result == RamResult::ok) {
        auto give_back = [&s, base = block.base, length] { s.synchronised([&] { s.table.free(base, length); }); };
        auto view = s.hal.map_io_space(block.base, length, hal::CacheType::non_cached);
        if (!view) {
            give_back();
            return refuse(msg::no_pte);
        }
        return std::make_shared<LocalMemory>(LocalMemory::Source::slave_ram, block.base, length, true, std::move(view),
                                             nullptr, std::move(give_back));
    }

    // Else a common buffer, one unit longer so that its start can move up to
    // a whole unit.
    if (s.adapter == nullptr || length > UINT32_MAX - unit) return refuse(msg::no_contiguous);
    auto buffer = s.adapter->allocate_common_buffer(static_cast<std::uint32_t>(length + unit), false);
    if (!buffer) return refuse(msg::no_contiguous);
    const std::uint64_t logical = buffer->logical_address();
    const std::uint64_t aligned = (logical + unit - 1) / unit * unit;
    return std::make_shared<LocalMemory>(LocalMemory::Source::common_buffer, aligned, length, true, nullptr,
                                         std::move(buffer), nullptr);
}

MemoryResult given_memory(MemoryServices& s, const grammar::SlavePart& part, std::uint64_t base, std::uint64_t length,
                          bool unchecked) {
    if (part.flags & sf::local_io_space)
        return std::make_shared<LocalMemory>(LocalMemory::Source::io_space, base, length, false, nullptr, nullptr,
                                             nullptr);
    bool reserved = false;
    RamResult taken = RamResult::no_space;
    s.synchronised([&] {
        // The check and the allocation share one synchronised call, so the range cannot be taken
        // in between. If the check fails, `taken` stays no_space and nothing is reserved.
        if (s.table.check(base, length)) {
            taken = s.table.allocate(base, length, false).result;
            reserved = taken == RamResult::ok;
        }
    });
    if (taken == RamResult::out_of_memory) return refuse(msg::table_full);
    if (!reserved && !unchecked) return refuse(msg::not_in_slave_ram);
    std::function<void()> give_back;
    // An unchecked range that was not reserved gets no callback, since the table has nothing to
    // take back.
    if (reserved) give_back = [&s, base, length] { s.synchronised([&] { s.table.free(base, length); }); };
    auto view = s.hal.map_io_space(base, length, hal::CacheType::non_cached);
    if (!view) {
        if (give_back) give_back();
        return refuse(msg::map_failed);
    }
    return std::make_shared<LocalMemory>(LocalMemory::Source::mapped, base, length, false, std::move(view), nullptr,
                                         std::move(give_back));
}

}  // namespace tarnwick::slave
