#include "driver/mapped/caller_grant.h"

#include <algorithm>

namespace tarnwick::mapped {

using namespace platform;

GrantResult make_grant(const hal::RamView& view, std::uint64_t length, bool read_only, GrantOwner owner) {
    GrantResult r;
    if (view.shared == nullptr) {
        r.status = STATUS_NOT_SUPPORTED;
        return r;
    }
    r.mapping.memory = view.shared;
    r.mapping.memory_offset = view.shared_offset;
    r.mapping.offset = view.shared_offset % view.shared->page_size();
    r.mapping.length = length;
    r.mapping.read_only = read_only;
    r.mapping.owner = owner;
    return r;
}

Exposure exposed_around(const hal::RamView& view, std::uint64_t length) {
    if (view.shared == nullptr || length == 0) return {};
    const std::uint64_t page = view.shared->page_size();
    const std::uint64_t end = view.shared_offset + length;
    const std::uint64_t page_end = std::min((end + page - 1) / page * page, view.shared->size());
    return {view.shared_offset % page, page_end > end ? page_end - end : 0};
}

}  // namespace tarnwick::mapped
