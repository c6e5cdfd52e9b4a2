#include "sim/memory/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace tarnwick::sim {

namespace {

// Every page with a file of its own costs this process a descriptor and a
// mapping of its own.  The pages of all memories together stay within what
// the process may hold, with room left for everything else (the descriptors
// of grants, sockets, files; the mappings of threads and libraries).
class PageFileBudget {
public:
    static PageFileBudget& instance() {
        static PageFileBudget budget;
        return budget;
    }
    bool take(uint64_t n) {
        uint64_t used = used_.load();
        do {
            if (n > limit_ || used > limit_ - n) return false;
        } while (!used_.compare_exchange_weak(used, used + n));
        return true;
    }
    void give(uint64_t n) { used_.fetch_sub(n); }

private:
    PageFileBudget() {
        // The soft descriptor limit is raised to the hard one: a machine
        // whose memory is shared page by page needs many descriptors.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = files.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &files);
            ::getrlimit(RLIMIT_NOFILE, &files);
        }
        uint64_t maps = 65530;
        std::ifstream("/proc/sys/vm/max_map_count") >> maps;
        const uint64_t by_files = files.rlim_cur == RLIM_INFINITY ? UINT64_MAX : files.rlim_cur / 2;
        const uint64_t by_maps = maps - std::min<uint64_t>(maps, maps / 4 + 1024);
        const uint64_t limit = std::min(by_files, by_maps);
        limit_ = limit > 256 ? limit - 256 : 0;
    }

    uint64_t limit_ = 0;
    std::atomic<uint64_t> used_{0};
};

[[noreturn]] void fail(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

}  // namespace

// Excludes the machine's writers while pages move: every scope that was
// holding finishes first, and new ones wait until the move is done.
class SharedMemory::MoveScope {
public:
    explicit MoveScope(const SharedMemory& m) : m_(m) {
        if (m_.writer_lock_) m_.writer_lock_->lock();
        m_.moving_.store(true);
        while (m_.writers_.load() != 0) std::this_thread::yield();
    }
    ~MoveScope() {
        m_.moving_.store(false);
        m_.moving_.notify_all();
        if (m_.writer_lock_) m_.writer_lock_->unlock();
    }
    MoveScope(const MoveScope&) = delete;
    MoveScope& operator=(const MoveScope&) = delete;

private:
    const SharedMemory& m_;
};

SharedMemory::WriteScope::WriteScope(const SharedMemory& memory) : memory_(memory) {
    for (;;) {
        memory_.writers_.fetch_add(1);
        if (!memory_.moving_.load()) return;
        memory_.writers_.fetch_sub(1);
        memory_.moving_.wait(true);
    }
}

SharedMemory::WriteScope::~WriteScope() { memory_.writers_.fetch_sub(1, std::memory_order_release); }

SharedMemory::SharedMemory(const std::string& name, uint64_t size, uint8_t fill) : name_("tarnwick-" + name) {
    page_ = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    size_ = size == 0 ? page_ : (size + page_ - 1) / page_ * page_;
    base_file_.reset(::memfd_create(name_.c_str(), MFD_CLOEXEC));
    if (!base_file_) fail(errno, "memfd_create for shared memory");
    if (::ftruncate(base_file_.get(), static_cast<off_t>(size_)) != 0) fail(errno, "sizing shared memory");
    void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, base_file_.get(), 0);
    if (p == MAP_FAILED) fail(errno, "mapping shared memory");
    base_ = static_cast<std::byte*>(p);
    own_files_.resize(static_cast<size_t>(size_ / page_));
    handed_out_.resize(own_files_.size());
    if (fill != 0) std::memset(base_, fill, size_);
}

SharedMemory::~SharedMemory() {
    ::munmap(base_, size_);
    PageFileBudget::instance().give(own_count_);
}

bool SharedMemory::page_range(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& count) const {
    if (length == 0 || offset >= size_ || length > size_ - offset) return false;
    first = offset / page_;
    count = (offset + length - 1) / page_ - first + 1;
    return true;
}

platform::UniqueFd SharedMemory::move_page(uint64_t index) {
    std::byte* const at = base_ + index * page_;
    const off_t off = static_cast<off_t>(index * page_);
    platform::UniqueFd fd(::memfd_create(name_.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd) return {};
    // Only this process's user may open the file anew (through /proc), so a
    // read-only descriptor cannot be reopened for writing by another user;
    // its size is sealed, so no holder can cut it under the mappings.
    if (::fchmod(fd.get(), 0600) != 0 || ::ftruncate(fd.get(), static_cast<off_t>(page_)) != 0 ||
        ::pwrite(fd.get(), at, page_, 0) != static_cast<ssize_t>(page_) ||
        ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
        return {};
    // The same address now shows the new file: the replacement is atomic
    // for other threads, which see the old or the new file, with the same
    // bytes (no writer stores meanwhile).
    if (::mmap(at, page_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd.get(), 0) == MAP_FAILED) return {};
    if (!own_files_[index])  // the base file's copy is no longer mapped anywhere
        ::fallocate(base_file_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off, static_cast<off_t>(page_));
    return fd;
}

bool SharedMemory::give_own_files(uint64_t first, uint64_t count) {
    uint64_t missing = 0;
    for (uint64_t i = first; i < first + count; ++i) missing += own_files_[i] ? 0 : 1;
    if (missing == 0) return true;
    if (!PageFileBudget::instance().take(missing)) return false;
    uint64_t made = 0;
    {
        const MoveScope move(*this);
        for (uint64_t i = first; i < first + count; ++i) {
            if (own_files_[i]) continue;
            platform::UniqueFd fd = move_page(i);
            if (!fd) break;
            own_files_[i] = std::move(fd);
            ++made;
        }
    }
    own_count_ += made;
    if (made < missing) PageFileBudget::instance().give(missing - made);
    return made == missing;
}

bool SharedMemory::pin(uint64_t offset, uint64_t length) {
    uint64_t first = 0, count = 0;
    if (!page_range(offset, length, first, count)) return false;
    std::lock_guard lock(move_mutex_);
    return give_own_files(first, count);
}

std::optional<std::vector<platform::UniqueFd>> SharedMemory::share(uint64_t offset, uint64_t length, bool read_only) {
    uint64_t first = 0, count = 0;
    if (!page_range(offset, length, first, count)) return std::nullopt;
    std::lock_guard lock(move_mutex_);
    if (!give_own_files(first, count)) return std::nullopt;
    std::vector<platform::UniqueFd> out;
    out.reserve(static_cast<size_t>(count));
    for (uint64_t i = first; i < first + count; ++i) {
        handed_out_[static_cast<size_t>(i)] = true;
        // A read-only descriptor is a new open of the page's file: mmap
        // refuses it a writable shared mapping whatever the holder asks.
        const int own = own_files_[i].get();
        platform::UniqueFd fd(read_only ? ::open(("/proc/self/fd/" + std::to_string(own)).c_str(), O_RDONLY | O_CLOEXEC)
                                        : ::fcntl(own, F_DUPFD_CLOEXEC, 0));
        if (!fd) return std::nullopt;
        out.push_back(std::move(fd));
    }
    return out;
}

void SharedMemory::withdraw(uint64_t offset, uint64_t length) {
    if (length == 0 || offset >= size_) return;
    length = std::min(length, size_ - offset);
    const uint64_t first = (offset + page_ - 1) / page_;
    const uint64_t end = (offset + length) / page_;
    std::lock_guard lock(move_mutex_);
    bool any = false;
    for (uint64_t i = first; i < end && !any; ++i) any = handed_out_[static_cast<size_t>(i)];
    if (!any) return;  // nothing of it left this process
    const MoveScope move(*this);
    for (uint64_t i = first; i < end; ++i) {
        if (!handed_out_[static_cast<size_t>(i)]) continue;
        // A page that cannot get a new file keeps its old one: its holders
        // keep reaching it, but nothing is lost.
        if (platform::UniqueFd fd = move_page(i)) {
            own_files_[i] = std::move(fd);
            handed_out_[static_cast<size_t>(i)] = false;
        }
    }
}

size_t SharedMemory::own_file_pages() const {
    std::lock_guard lock(move_mutex_);
    return own_count_;
}

}  // namespace tarnwick::sim
