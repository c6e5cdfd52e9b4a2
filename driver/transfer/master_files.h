#pragma once
// The open files the start routine may run passes for, with what a master
// file keeps between requests besides its request record.  The dispatch
// adds a file at its open and retires it at its close; a pass holds its
// file for its length, and retiring waits for that pass to end.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "driver/grammar/request.h"
#include "platform/interrupt.h"

namespace tarnwick::transfer {

// What a master file keeps between requests besides its request record.
struct MasterFileState {
    // Where the last text write that left a cell incomplete ended: only a
    // write of the same file that starts exactly there continues that cell.
    std::optional<std::uint64_t> text_resume_offset;
};

class MasterFiles {
public:
    // `sync`: the driver's synchronised call, which guards the table (passes
    // look files up at DISPATCH_LEVEL).
    explicit MasterFiles(platform::SynchronizedCall& sync) : sync_(sync) {}
    MasterFiles(const MasterFiles&) = delete;
    MasterFiles& operator=(const MasterFiles&) = delete;

    // A file opened with its record (in the driver's request registry).
    void add(const void* file_object, grammar::Request& request);
    // No pass starts on the file from now on; waits (PASSIVE_LEVEL) for a
    // running pass to end (passes are bounded) and forgets the file.
    void retire(const void* file_object);
    // Retires waiting for a pass to end right now (tests make a close wait
    // and see that it does).
    std::uint32_t retires_waiting() const { return waiting_.load(); }

    // A file held for one pass (empty when the file is not open or is
    // closing); released when the hold goes.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&&) = delete;
        ~Hold();
        explicit operator bool() const { return request != nullptr; }

        grammar::Request* request = nullptr;
        MasterFileState* state = nullptr;

    private:
        friend class MasterFiles;
        MasterFiles* files_ = nullptr;
        const void* file_object_ = nullptr;
    };
    Hold hold(const void* file_object);

private:
    struct Entry {
        grammar::Request* request = nullptr;
        MasterFileState state;
        int passes = 0;  // passes holding the file now
        bool closing = false;
    };
    void release(const void* file_object);

    platform::SynchronizedCall& sync_;
    std::unordered_map<const void*, std::unique_ptr<Entry>> entries_;  // inside the synchronised call
    std::atomic<std::uint32_t> waiting_{0};
};

}  // namespace tarnwick::transfer
