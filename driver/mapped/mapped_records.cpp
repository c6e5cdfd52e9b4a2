#include "driver/mapped/mapped_records.h"

#include <algorithm>

#include "driver/backends/vendor_ops.h"

namespace tarnwick::mapped {

MappedRecord MappedRecord::of(const grammar::MasterPart& master) {
    return MappedRecord{master.error_handling, master.window_message, master.message_thread, master.start, master.end};
}

bool selects(const MappedRecord& record, std::uint64_t vme_address) {
    if (!(record.error_handling & grammar::kErrorWindowMessage)) return false;
    if (backends::bus_error_address_unknown(vme_address)) return true;
    const std::uint64_t low = vme_address & 0xFFFFFFFFu;
    // Both ends count. For a range of 0x1000 to 0x1FFF, a low half of 0x1800 matches whatever the
    // upper half holds; a range starting at 4 GB or above never matches.
    return (record.start >> 32) == 0 && record.start <= low && low <= record.end;
}

bool MappedRecords::add(const grammar::Request& request) {
    const grammar::MasterPart* master = request.master();
    if (!master) return false;
    const MappedRecord copy = MappedRecord::of(*master);
    platform::SpinLockGuard guard(lock_);
    // Identity is the request's address, not its contents, so two files with equal ranges keep
    // separate entries.
    auto it = std::find_if(records_.begin(), records_.end(), [&](const auto& e) { return e.first == &request; });
    if (it != records_.end())
        it->second = copy;
    else
        records_.emplace_back(&request, copy);
    return true;
}

void MappedRecords::remove(const grammar::Request& request) {
    platform::SpinLockGuard guard(lock_);
    std::erase_if(records_, [&](const auto& e) { return e.first == &request; });
}

std::size_t MappedRecords::size() const {
    platform::SpinLockGuard guard(lock_);
    return records_.size();
}

Selection MappedRecords::select(std::uint64_t vme_address) const {
    Selection out;
    const auto upper = static_cast<std::uint32_t>(vme_address >> 32);
    const auto lower = static_cast<std::uint32_t>(vme_address);
    platform::SpinLockGuard guard(lock_);
    for (const auto& [request, record] : records_) {
        // Tested apart from the range: one file with this bit sets the flag for any address.
        if (record.error_handling & grammar::kErrorLogStop) out.log = true;
        if (selects(record, vme_address))
            out.messages.push_back({record.message_thread, record.window_message, upper, lower});
    }
    return out;
}

}  // namespace tarnwick::mapped
