// The C calls that map a mapped or slave file's memory into this process:
// read the file's mapping record, claim its grant over the daemon's mapping
// socket, and map the descriptor that comes back.

#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <limits>

#include "library/include/tarnwick.h"
#include "library/src/socket_claim.h"
#include "protocol/map_socket.h"

static_assert(sizeof(tarnwick_map_record) == TARNWICK_MAP_RECORD_SIZE);
static_assert(sizeof(tarnwick_bank_select_wide) == 40 && offsetof(tarnwick_bank_select_wide, record) == 8);
static_assert(sizeof(tarnwick_block_move) == TARNWICK_BLOCK_MOVE_ELEMENT_SIZE);
static_assert(sizeof(tarnwick_slave_assignments) == TARNWICK_SLAVE_ASSIGNMENTS_SIZE);

namespace tarnwick::library {
namespace {

// Maps the pages of a claimed grant side by side into one reserved stretch
// of the address space; the view's start, or a negative errno value with
// nothing left mapped.
int map_pages(const ClaimedMemory& memory, void*& view, std::size_t& view_length) {
    const std::uint64_t page = memory.page_size;
    if (page != static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) return -EPROTO;
    if (memory.pages.size() > std::numeric_limits<std::size_t>::max() / page) return -EOVERFLOW;
    view_length = memory.pages.size() * static_cast<std::size_t>(page);
    void* base = ::mmap(nullptr, view_length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return -errno;
    const int prot = memory.read_only ? PROT_READ : PROT_READ | PROT_WRITE;
    for (std::size_t i = 0; i < memory.pages.size(); ++i) {
        const int fd = memory.pages[i].get();
        // A page the descriptor cannot back would fault on first touch
        // (SIGBUS), so every one must be a whole page of a regular file.
        struct stat st {};
        int err = 0;
        if (::fstat(fd, &st) != 0)
            err = -errno;
        else if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < page)
            err = -EPROTO;
        else if (::mmap(static_cast<std::byte*>(base) + i * page, page, prot, MAP_SHARED | MAP_FIXED, fd, 0) ==
                 MAP_FAILED)
            err = -errno;
        if (err < 0) {
            ::munmap(base, view_length);
            return err;
        }
    }
    view = base;
    return 0;
}

// Maps the memory the record's token names; `out` is written only on success.
int map_record(const mapwire::MapRecord& record, const char* socket_path, tarnwick_mapping& out) {
    if (record.token == 0) return -ENXIO;
    ClaimedMemory memory;
    if (const int err = claim_memory(socket_path, record.token, memory); err < 0) return err;
    void* view = nullptr;
    std::size_t view_length = 0;
    if (const int err = map_pages(memory, view, view_length); err < 0) return err;
    // The descriptors close here: the mappings keep the pages.

    out = tarnwick_mapping{};
    out.address = static_cast<std::byte*>(view) + memory.offset;
    out.length = memory.length;
    out.system_address = record.system_address;
    out.data_width = record.data_width;
    out.bank = record.bank;
    out.read_only = memory.read_only ? 1 : 0;
    out.view_base_ = view;
    out.view_length_ = view_length;
    return 0;
}

// Reads the record at offset 0 of a file; a shorter answer is not the Linux
// record the caller asked for.
template <std::size_t N>
int read_exactly(int file_fd, std::array<std::byte, N>& bytes) {
    ssize_t n;
    do n = ::pread(file_fd, bytes.data(), bytes.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    return static_cast<std::size_t>(n) == N ? 0 : -EINVAL;
}

void release(tarnwick_mapping& m) {
    if (m.view_base_) ::munmap(m.view_base_, static_cast<std::size_t>(m.view_length_));
    m = tarnwick_mapping{};
}

}  // namespace
}  // namespace tarnwick::library

using namespace tarnwick;

extern "C" int tarnwick_map_file_at(int file_fd, const char* socket_path, struct tarnwick_mapping* out) {
    if (!out || !socket_path) return -EINVAL;
    std::array<std::byte, mapwire::kMapRecordSize> bytes{};
    if (const int err = library::read_exactly(file_fd, bytes); err < 0) return err;
    return library::map_record(mapwire::decode_map_record(bytes), socket_path, *out);
}

extern "C" int tarnwick_map_slave_file_at(int file_fd, const char* socket_path,
                                          struct tarnwick_slave_assignments* assignments,
                                          struct tarnwick_mapping* out) {
    if (!out || !socket_path) return -EINVAL;
    std::array<std::byte, mapwire::kSlaveAssignmentsSize> bytes{};
    if (const int err = library::read_exactly(file_fd, bytes); err < 0) return err;
    const mapwire::SlaveAssignments a = mapwire::decode_slave_assignments(bytes);
    // The file answers this read only once: the caller gets it either way.
    if (assignments) *assignments = {a.virtual_base_address, a.vme_user_offset, a.vme_low, a.vme_high, a.token};
    mapwire::MapRecord record;
    record.token = a.token;
    return library::map_record(record, socket_path, *out);
}

extern "C" int tarnwick_map_slave_file(int file_fd, struct tarnwick_slave_assignments* assignments,
                                       struct tarnwick_mapping* out) {
    return tarnwick_map_slave_file_at(file_fd, library::socket_path_for(file_fd).c_str(), assignments, out);
}

extern "C" int tarnwick_map_token_at(uint64_t token, const char* socket_path, struct tarnwick_mapping* out) {
    if (!out || !socket_path) return -EINVAL;
    mapwire::MapRecord record;
    record.token = token;
    return library::map_record(record, socket_path, *out);
}

extern "C" int tarnwick_map_token(uint64_t token, struct tarnwick_mapping* out) {
    return tarnwick_map_token_at(token, library::default_socket_path(), out);
}

extern "C" int tarnwick_map_file(int file_fd, struct tarnwick_mapping* out) {
    return tarnwick_map_file_at(file_fd, library::socket_path_for(file_fd).c_str(), out);
}

extern "C" int tarnwick_unmap(struct tarnwick_mapping* mapping) {
    if (!mapping) return -EINVAL;
    library::release(*mapping);
    return 0;
}

extern "C" int tarnwick_select_bank_at(int file_fd, uint32_t bank, const char* socket_path,
                                       struct tarnwick_mapping* inout) {
    if (!inout || !socket_path) return -EINVAL;
    tarnwick_bank_select_wide wide{};
    wide.bank = bank;
    if (::ioctl(file_fd, TARNWICK_IOCTL_BANK_SELECT_WIDE, &wide) < 0) return -errno;

    // The record comes back in its little-endian wire form.
    std::array<std::byte, mapwire::kMapRecordSize> bytes{};
    static_assert(sizeof wide.record == bytes.size());
    const auto* raw = reinterpret_cast<const std::byte*>(&wide.record);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = raw[i];
    const mapwire::MapRecord record = mapwire::decode_map_record(bytes);

    // The window has moved: the old view no longer shows the file's bank, so
    // it goes whether or not the new one can be mapped.
    tarnwick_mapping fresh{};
    const int err = library::map_record(record, socket_path, fresh);
    library::release(*inout);
    if (err < 0) return err;
    *inout = fresh;
    return 0;
}

extern "C" int tarnwick_select_bank(int file_fd, uint32_t bank, struct tarnwick_mapping* inout) {
    return tarnwick_select_bank_at(file_fd, bank, library::socket_path_for(file_fd).c_str(), inout);
}
