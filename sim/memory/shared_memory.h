// Host memory of the machine's RAM and memory boards: one contiguous mapping
// in this process, kept in shared-memory files so that other processes can
// map the same bytes.
//
// The memory starts in one file that never leaves this process.  A page that
// is handed out, as a descriptor to another process or as host bytes to the
// driver, first gets a file of its own (its bytes move there once) and stays
// there.  So a descriptor reaches its own pages and nothing beside them, and
// a page never moves while someone holds its host address.  The machine's
// own writers (bus cycles, physical writes), which reach the bytes through
// this object, hold a write scope while they store, or a lock of their own
// that page moves take as well (a memory board's stores run under the
// backplane's lock), so that a page moving to its own file loses no store.
//
//   SharedMemory memory("vme-a32-memory", 1 << 20);
//   auto pages = memory.share(0xa000, 4, false);   // one descriptor, one page
//   { auto w = memory.writing(); std::memcpy(memory.data() + at, in, n); }
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hal/machine.h"
#include "platform/unique_fd.h"

namespace tarnwick::sim {

class SharedMemory final : public hal::ShareablePages {
public:
    // `size` bytes (rounded up to whole pages) filled with `fill`.  Throws
    // std::system_error when the memory cannot be made.
    SharedMemory(const std::string& name, uint64_t size, uint8_t fill = 0);
    ~SharedMemory() override;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    std::byte* data() const { return base_; }
    std::span<std::byte> bytes() const { return {base_, static_cast<size_t>(size_)}; }
    uint64_t size() const override { return size_; }
    uint64_t page_size() const override { return page_; }

    // Gives every page of [offset, offset + length) a file of its own, so
    // that its host bytes may be handed out.  False (nothing changed) when
    // the range is empty or outside the memory, or no more files can be made.
    bool pin(uint64_t offset, uint64_t length);
    std::optional<std::vector<platform::UniqueFd>> share(uint64_t offset, uint64_t length, bool read_only) override;
    void withdraw(uint64_t offset, uint64_t length) override;

    // Writers that store only while holding a lock of their own: moves take
    // that lock too, so those writers need no write scope.  Set before the
    // memory is used.
    struct WriterLock {
        virtual ~WriterLock() = default;
        virtual void lock() = 0;
        virtual void unlock() = 0;
    };
    void set_writer_lock(WriterLock* lock) { writer_lock_ = lock; }

    // Held by the machine's writers while they store into the bytes.
    class WriteScope {
    public:
        explicit WriteScope(const SharedMemory& memory);
        ~WriteScope();
        WriteScope(const WriteScope&) = delete;
        WriteScope& operator=(const WriteScope&) = delete;

    private:
        const SharedMemory& memory_;
    };
    WriteScope writing() const { return WriteScope(*this); }

    // Pages that have a file of their own (for tests and status).
    size_t own_file_pages() const;

private:
    class MoveScope;
    // With move_mutex_ held: pages [first, first + count) that are still in
    // the base file get files of their own.
    bool give_own_files(uint64_t first, uint64_t count);
    // The page numbers of [offset, offset + length), or false.
    bool page_range(uint64_t offset, uint64_t length, uint64_t& first, uint64_t& count) const;
    // A one-page file holding the bytes of page `index` now, mapped in its
    // place; empty when it cannot be made.
    platform::UniqueFd move_page(uint64_t index);

    std::string name_;
    uint64_t page_ = 0;
    uint64_t size_ = 0;
    platform::UniqueFd base_file_;
    std::byte* base_ = nullptr;

    mutable std::mutex move_mutex_;              // serialises page moves and the page table
    std::vector<platform::UniqueFd> own_files_;  // per page; empty: still in the base file
    std::vector<bool> handed_out_;               // per page: shared since it last moved
    WriterLock* writer_lock_ = nullptr;
    size_t own_count_ = 0;
    mutable std::atomic<uint32_t> writers_{0};  // write scopes held now
    mutable std::atomic<bool> moving_{false};   // a page move is waiting for or running without writers
};

}  // namespace tarnwick::sim
