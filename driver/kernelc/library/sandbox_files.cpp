#include "library/sandbox_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "library/nt_status.h"

namespace tarnwick::kernelc::library {

namespace {

// ---- sharing between every open file of the process

struct ShareEntry {
    std::uint64_t key;
    dev_t dev;
    ino_t ino;
    bool read, write;              // access the open holds
    bool share_read, share_write;  // access it grants to others
};

struct ShareTable {
    std::mutex lock;
    std::vector<ShareEntry> entries;
    std::uint64_t next_key = 1;
};

ShareTable& shares() {
    static ShareTable t;
    return t;
}

// Registers an open; 0 when it conflicts with an open of the same file.
std::uint64_t share_open(const struct stat& st, bool read, bool write, bool share_read, bool share_write) {
    ShareTable& t = shares();
    std::lock_guard<std::mutex> g(t.lock);
    for (const ShareEntry& e : t.entries) {
        if (e.dev != st.st_dev || e.ino != st.st_ino) continue;
        if ((read && !e.share_read) || (write && !e.share_write) || (e.read && !share_read) ||
            (e.write && !share_write))
            return 0;
    }
    std::uint64_t key = t.next_key++;
    t.entries.push_back({key, st.st_dev, st.st_ino, read, write, share_read, share_write});
    return key;
}

void share_close(std::uint64_t key) {
    ShareTable& t = shares();
    std::lock_guard<std::mutex> g(t.lock);
    std::erase_if(t.entries, [key](const ShareEntry& e) { return e.key == key; });
}

// ---- names

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A component that may not appear in a file name.
bool bad_component(std::string_view c) {
    for (char ch : c)
        if (ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|' ||
            static_cast<unsigned char>(ch) < 32)
            return true;
    return false;
}

// The entry of `dir` that matches `name` without regard to case (the exact
// name first).  Empty when there is none.
std::string find_entry(int dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
    int copy = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return {};
    DIR* d = ::fdopendir(copy);
    if (!d) {
        ::close(copy);
        return {};
    }
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

std::uint32_t status_from_errno(int e) {
    switch (e) {
        case ENOENT: return kStatusNoSuchFile;
        case EACCES:
        case EPERM:
        case EROFS: return kStatusAccessDenied;
        case EEXIST: return kStatusObjectNameCollision;
        case EISDIR: return kStatusFileIsADirectory;
        case ELOOP: return kStatusNoSuchFile;  // a link at the end of the name
        case ENOTDIR: return kStatusObjectPathNotFound;
        case ENAMETOOLONG: return kStatusObjectNameInvalid;
        case ENOSPC:
        case EDQUOT: return kStatusDiskFull;
        case ENOMEM: return kStatusNoMemory;
        case EBADF: return kStatusInvalidHandle;
        default: return kStatusUnsuccessful;
    }
}

}  // namespace

SandboxFiles::SandboxFiles(std::filesystem::path root) : root_(std::move(root)) {}

SandboxFiles::~SandboxFiles() { close_all(); }

void SandboxFiles::set_root(std::filesystem::path root) { root_ = std::move(root); }

void SandboxFiles::map_drive(char letter, std::string directory) {
    if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
    drives_[letter] = std::move(directory);
}

// Walks the directories of `name` below the tree and returns a descriptor of
// the last one, with the final component in `leaf`; -1 with *status.
int SandboxFiles::open_directory(std::string_view name, std::string& leaf, std::uint32_t& status) const {
    auto refuse = [&](std::uint32_t s) {
        status = s;
        return -1;
    };
    if (root_.empty()) return refuse(kStatusNoSuchFile);
    std::vector<std::string> parts;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        char letter = char(name[0] & ~0x20);
        auto it = drives_.find(letter);
        std::string dir = it != drives_.end() ? it->second : std::string(1, letter);
        // The mapping is a setting, but it too stays below the tree.
        std::size_t s = 0;
        for (std::size_t i = 0; i <= dir.size(); ++i)
            if (i == dir.size() || is_separator(dir[i])) {
                std::string c = dir.substr(s, i - s);
                s = i + 1;
                if (c.empty() || c == ".") continue;
                if (c == ".." || bad_component(c)) return refuse(kStatusNoSuchFile);
                parts.push_back(std::move(c));
            }
        name.remove_prefix(2);
    } else if (!name.empty() && is_separator(name[0])) {
        return refuse(kStatusNoSuchFile);  // absolute, UNC or object-manager names lead out
    }
    std::size_t start = 0;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !is_separator(name[i])) continue;
        std::string_view c = name.substr(start, i - start);
        start = i + 1;
        if (c.empty() || c == ".") continue;
        if (c == "..") return refuse(kStatusNoSuchFile);
        if (bad_component(c)) return refuse(kStatusObjectNameInvalid);
        rest.emplace_back(c);
    }
    if (rest.empty()) return refuse(kStatusObjectNameInvalid);
    leaf = rest.back();
    rest.pop_back();
    parts.insert(parts.end(), rest.begin(), rest.end());

    int dir = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return refuse(kStatusNoSuchFile);
    for (const std::string& p : parts) {
        std::string entry = find_entry(dir, p);
        struct stat st {};
        if (entry.empty() || ::fstatat(dir, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ::close(dir);
            return refuse(kStatusObjectPathNotFound);
        }
        // A link on the way may lead anywhere: it counts as not found.
        int next =
            S_ISLNK(st.st_mode) ? -1 : ::openat(dir, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        if (next < 0) return refuse(S_ISLNK(st.st_mode) ? kStatusNoSuchFile : kStatusObjectPathNotFound);
        dir = next;
    }
    return dir;
}

std::int64_t SandboxFiles::open(std::string_view name, int flags, std::uint32_t& status) {
    const int access = flags & 3;
    if (access == 3) {
        status = kStatusInvalidParameter;
        return -1;
    }
    std::string leaf;
    int dir = open_directory(name, leaf, status);
    if (dir < 0) return -1;
    std::string entry = find_entry(dir, leaf);
    const bool exists = !entry.empty();
    if (!exists) entry = leaf;

    bool create = false, exclusive = false, truncate = false;
    switch (flags & 0x700) {
        case 0x100: create = true; break;
        case 0x200:
        case 0x300: create = truncate = true; break;
        case 0x500:
        case 0x700: create = exclusive = true; break;
        case 0x600: truncate = true; break;
        default: break;  // 0 and 0x400: open an existing file
    }
    const bool want_read = access == 0 || access == 2;
    const bool want_write = access == 1 || access == 2;
    int oflags = (access == 0   ? O_RDONLY
                  : access == 1 ? O_WRONLY
                                : O_RDWR) |
                 O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    if (create) oflags |= O_CREAT;
    if (exclusive) oflags |= O_EXCL;
    int fd = ::openat(dir, entry.c_str(), oflags, 0644);
    int e = errno;
    ::close(dir);
    if (fd < 0) {
        status = status_from_errno(e);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        status = S_ISDIR(st.st_mode) ? kStatusFileIsADirectory : kStatusAccessDenied;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int share = flags & 0x70;
    const bool share_read = share != 0x10 && share != 0x30;
    const bool share_write = share != 0x10 && share != 0x20;
    // Truncation changes the data: it needs the others' leave to write.
    std::uint64_t key = share_open(st, want_read, want_write || truncate, share_read, share_write);
    if (key == 0) {
        ::close(fd);
        status = kStatusSharingViolation;
        return -1;
    }
    if ((truncate && exists) && ::ftruncate(fd, 0) != 0) {
        e = errno;
        share_close(key);
        ::close(fd);
        status = status_from_errno(e);
        return -1;
    }
    if (flags & 0x800) ::lseek(fd, 0, SEEK_END);
    std::int64_t h = next_handle_++;
    files_[h] = OpenFile{fd, key};
    status = kStatusSuccess;
    return h;
}

int SandboxFiles::close(std::int64_t handle) {
    auto it = files_.find(handle);
    if (it == files_.end()) return -1;
    share_close(it->second.share_key);
    int rc = ::close(it->second.fd);
    files_.erase(it);
    return rc == 0 ? 0 : -1;
}

std::int64_t SandboxFiles::read(std::int64_t handle, std::span<std::uint8_t> buffer, std::uint32_t& status) {
    auto it = files_.find(handle);
    if (it == files_.end()) {
        status = kStatusInvalidHandle;
        return -1;
    }
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(it->second.fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            status = status_from_errno(errno);
            return got ? std::int64_t(got) : -1;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    status = got == 0 && !buffer.empty() ? kStatusEndOfFile : kStatusSuccess;
    return std::int64_t(got);
}

std::int64_t SandboxFiles::write(std::int64_t handle, std::span<const std::uint8_t> bytes, std::uint32_t& status) {
    auto it = files_.find(handle);
    if (it == files_.end()) {
        status = kStatusInvalidHandle;
        return -1;
    }
    std::size_t put = 0;
    while (put < bytes.size()) {
        ssize_t n = ::write(it->second.fd, bytes.data() + put, bytes.size() - put);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            status = n < 0 ? status_from_errno(errno) : kStatusDiskFull;
            return put ? std::int64_t(put) : -1;
        }
        put += std::size_t(n);
    }
    status = kStatusSuccess;
    return std::int64_t(put);
}

std::int64_t SandboxFiles::seek(std::int64_t handle, std::int64_t offset, int whence, std::uint32_t& status) {
    auto it = files_.find(handle);
    if (it == files_.end()) {
        status = kStatusInvalidHandle;
        return -1;
    }
    if (whence < 0 || whence > 2) {
        status = kStatusInvalidParameter;
        return -1;
    }
    off_t r = ::lseek(it->second.fd, off_t(offset), whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END);
    if (r < 0) {
        status = kStatusInvalidParameter;
        return -1;
    }
    status = kStatusSuccess;
    return std::int64_t(r);
}

void SandboxFiles::close_all() {
    while (!files_.empty()) close(files_.begin()->first);
}

}  // namespace tarnwick::kernelc::library
