#include "driver/transfer/master_files.h"

#include <thread>

namespace tarnwick::transfer {

void MasterFiles::add(const void* file_object, grammar::Request& request) {
    auto entry = std::make_unique<Entry>();
    entry->request = &request;
    sync_([&] { entries_[file_object] = std::move(entry); });
}

void MasterFiles::retire(const void* file_object) {
    const bool known = sync_([&] {
        auto it = entries_.find(file_object);
        if (it == entries_.end()) return false;
        it->second->closing = true;
        return true;
    });
    if (!known) return;
    const auto in_use = [&] { return sync_([&] { return entries_.at(file_object)->passes > 0; }); };
    if (in_use()) {
        ++waiting_;
        while (in_use()) std::this_thread::yield();
        --waiting_;
    }
    sync_([&] { entries_.erase(file_object); });
}

MasterFiles::Hold MasterFiles::hold(const void* file_object) {
    Hold h;
    sync_([&] {
        auto it = entries_.find(file_object);
        if (it == entries_.end() || it->second->closing) return;
        ++it->second->passes;
        h.request = it->second->request;
        h.state = &it->second->state;
        h.files_ = this;
        h.file_object_ = file_object;
    });
    return h;
}

void MasterFiles::release(const void* file_object) {
    sync_([&] {
        if (auto it = entries_.find(file_object); it != entries_.end() && it->second->passes > 0) --it->second->passes;
    });
}

MasterFiles::Hold::Hold(Hold&& other) noexcept
    : request(other.request), state(other.state), files_(other.files_), file_object_(other.file_object_) {
    other.files_ = nullptr;
    other.request = nullptr;
}

MasterFiles::Hold::~Hold() {
    if (files_) files_->release(file_object_);
}

}  // namespace tarnwick::transfer
