// The registry store: the tree, key paths, and the shared file.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tarnwick::platform {
namespace {

struct HiveName {
    std::string_view name;
    std::string_view alias;
};
constexpr HiveName kHives[] = {
    {"HKEY_LOCAL_MACHINE", "HKLM"}, {"HKEY_CURRENT_USER", "HKCU"},   {"HKEY_CLASSES_ROOT", "HKCR"},
    {"HKEY_USERS", "HKU"},          {"HKEY_CURRENT_CONFIG", "HKCC"},
};

std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('\\', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}

// Closes a descriptor on scope exit.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string system_error(const std::string& what, const std::filesystem::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

// Together with the process ID this keeps temporary names apart when several Registry objects in
// one process write at once.
std::atomic<unsigned> g_temp_counter{0};

}  // namespace

// ---- RegistryKey

RegistryKey::RegistryKey(const RegistryKey& other) : name_(other.name_), values_(other.values_) {
    for (const auto& [name, sub] : other.subkeys_) subkeys_.emplace(name, std::make_unique<RegistryKey>(*sub));
}

RegistryKey& RegistryKey::operator=(const RegistryKey& other) {
    if (this != &other) {
        RegistryKey copy(other);
        *this = std::move(copy);
    }
    return *this;
}

const RegistryKey* RegistryKey::find(std::string_view relative_path) const {
    return const_cast<RegistryKey*>(this)->find(relative_path);
}

RegistryKey* RegistryKey::find(std::string_view relative_path) {
    RegistryKey* key = this;
    if (relative_path.empty()) return key;
    for (std::string_view part : split(relative_path)) {
        auto it = key->subkeys_.find(part);
        if (it == key->subkeys_.end()) return nullptr;
        key = it->second.get();
    }
    return key;
}

RegistryKey& RegistryKey::create(std::string_view relative_path) {
    RegistryKey* key = this;
    if (relative_path.empty()) return *key;
    for (std::string_view part : split(relative_path)) {
        auto it = key->subkeys_.find(part);
        if (it == key->subkeys_.end()) {
            it = key->subkeys_.emplace(std::string(part), std::make_unique<RegistryKey>(std::string(part))).first;
        }
        key = it->second.get();
    }
    return *key;
}

bool RegistryKey::remove_subkey(std::string_view name) {
    auto it = subkeys_.find(name);
    if (it == subkeys_.end()) return false;
    subkeys_.erase(it);
    return true;
}

const RegValue* RegistryKey::value(std::string_view name) const {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

void RegistryKey::set_value(std::string_view name, RegValue value) {
    auto it = values_.find(name);
    if (it == values_.end()) {
        values_.emplace(std::string(name), std::move(value));
    } else {
        it->second = std::move(value);
    }
}

bool RegistryKey::remove_value(std::string_view name) {
    auto it = values_.find(name);
    if (it == values_.end()) return false;
    values_.erase(it);
    return true;
}

// ---- key paths

std::optional<std::vector<std::string>> Registry::split_key_path(std::string_view key) {
    std::string_view rest;
    std::string hive;
    if (key.size() >= 10 && iequals(key.substr(0, 10), "\\Registry\\")) {
        std::string_view tail = key.substr(10);
        const std::size_t cut = tail.find('\\');
        const std::string_view root = tail.substr(0, cut);
        if (iequals(root, "Machine")) {
            hive = "HKEY_LOCAL_MACHINE";
        } else if (iequals(root, "User")) {
            hive = "HKEY_USERS";
        } else {
            return std::nullopt;
        }
        rest = cut == std::string_view::npos ? std::string_view{} : tail.substr(cut + 1);
        if (cut != std::string_view::npos && rest.empty()) return std::nullopt;
    } else {
        const std::size_t cut = key.find('\\');
        const std::string_view root = key.substr(0, cut);
        for (const auto& h : kHives) {
            if (iequals(root, h.name) || iequals(root, h.alias)) hive = h.name;
        }
        if (hive.empty()) return std::nullopt;
        rest = cut == std::string_view::npos ? std::string_view{} : key.substr(cut + 1);
        if (cut != std::string_view::npos && rest.empty()) return std::nullopt;
    }
    std::vector<std::string> parts{hive};
    if (rest.empty()) return parts;
    for (std::string_view part : split(rest)) {
        if (part.empty()) return std::nullopt;
        for (char c : part) {
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
        }
        parts.emplace_back(part);
    }
    return parts;
}

namespace {
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) out += (k ? "\\" : "") + parts[k];
    return out;
}

constexpr std::string_view kVolatileHive = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kVolatileKey = "HARDWARE";
constexpr std::string_view kVolatilePath = "HKEY_LOCAL_MACHINE\\HARDWARE";

bool is_volatile(const std::vector<std::string>& parts) {
    return parts.size() >= 2 && parts[0] == kVolatileHive && iequals(parts[1], kVolatileKey);
}

// Makes root's volatile key a copy of from's (or removes it when from has none).
void put_volatile(RegistryKey& root, const RegistryKey& from) {
    if (RegistryKey* hive = root.find(kVolatileHive)) hive->remove_subkey(kVolatileKey);
    if (const RegistryKey* key = from.find(kVolatilePath)) root.create(kVolatilePath) = *key;
}
}  // namespace

// ---- Registry

Registry::Registry(std::filesystem::path file) : Registry(std::move(file), Options{}) {}

Registry::Registry(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {}

NTSTATUS Registry::refresh() const {
    if (file_.empty()) {
        loaded_ = true;
        return STATUS_SUCCESS;
    }
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error_ = system_error("cannot examine", file_);
            return STATUS_REGISTRY_IO_FAILED;
        }
        if (!loaded_ || stamp_.exists) {
            tree_ = RegistryKey();
            corrupt_ = false;
            stamp_ = Stamp{};
            loaded_ = true;
        }
        return STATUS_SUCCESS;
    }
    Stamp now{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::uint64_t>(st.st_size),
              static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
    if (loaded_ && now == stamp_) return corrupt_ ? STATUS_REGISTRY_CORRUPT : STATUS_SUCCESS;

    Fd fd{::open(file_.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) {
        error_ = system_error("cannot open", file_);
        return STATUS_REGISTRY_IO_FAILED;
    }
    // The identity of what is actually read (the file may have been replaced
    // since the stat above).
    if (::fstat(fd.fd, &st) == 0) {
        now = Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, true};
    }
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = system_error("cannot read", file_);
            return STATUS_REGISTRY_IO_FAILED;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    stamp_ = now;
    loaded_ = true;
    try {
        tree_ = parse_registry_text(text, file_.string());
        corrupt_ = false;
        return STATUS_SUCCESS;
    } catch (const RegistryFormatError& e) {
        tree_ = RegistryKey();
        corrupt_ = true;
        error_ = e.what();
        return STATUS_REGISTRY_CORRUPT;
    }
}

NTSTATUS Registry::commit(const RegistryKey& tree) const {
    const std::string text = format_registry_text(tree);
    const std::filesystem::path dir = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path temp = dir / ("." + file_.filename().string() + ".tmp." + std::to_string(::getpid()) +
                                              "." + std::to_string(g_temp_counter.fetch_add(1)));
    // A new file is readable by all and writable by its owner; a rewritten one
    // keeps the mode, owner and group an administrator gave the old one.
    mode_t mode = 0644;
    struct stat old {};
    const bool had_old = ::stat(file_.c_str(), &old) == 0;
    if (had_old) mode = old.st_mode & 07777;
    auto fail = [&](const std::string& message) {
        error_ = message;
        ::unlink(temp.c_str());
        return STATUS_REGISTRY_IO_FAILED;
    };
    {
        Fd fd{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
        if (fd.fd < 0) return fail(system_error("cannot create", temp));
        if (had_old) {
            // Best effort: only a privileged writer can give the file to another owner.
            if (::fchown(fd.fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd.fd, static_cast<uid_t>(-1), old.st_gid);
            ::fchmod(fd.fd, mode);
        }
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.fd, text.data() + done, text.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(system_error("cannot write", temp));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.fd) != 0) return fail(system_error("cannot flush", temp));
        const int closing = fd.fd;
        fd.fd = -1;
        if (::close(closing) != 0) return fail(system_error("cannot close", temp));
    }
    if (options_.before_replace && !options_.before_replace(temp)) {
        return fail("writing " + file_.string() + " failed before the old file was replaced");
    }
    if (::rename(temp.c_str(), file_.c_str()) != 0) return fail(system_error("cannot replace", file_));
    // Make the rename itself durable.
    if (Fd d{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}; d.fd >= 0) ::fsync(d.fd);
    return STATUS_SUCCESS;
}

NTSTATUS Registry::modify(const std::function<NTSTATUS(RegistryKey& root)>& change) {
    std::lock_guard lock(mutex_);
    const std::filesystem::path lock_path = file_.string() + ".lock";
    // The lock file is made only by a change that writes the file: one of the
    // volatile keys alone leaves the settings' directory as it was (it may be
    // read-only).  Found missing, the change runs again under a new lock.
    bool create_lock = false;
    for (;;) {
        Fd lock_fd;
        if (!file_.empty()) {
            if (create_lock && file_.has_parent_path()) {
                std::error_code ec;
                std::filesystem::create_directories(file_.parent_path(), ec);
            }
            lock_fd.fd = create_lock ? ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)
                                     : ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (lock_fd.fd < 0 && (create_lock || errno != ENOENT)) {
                error_ = system_error(create_lock ? "cannot create" : "cannot open", lock_path);
                return STATUS_REGISTRY_IO_FAILED;
            }
            while (lock_fd.fd >= 0 && ::flock(lock_fd.fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    error_ = system_error("cannot lock", lock_path);
                    return STATUS_REGISTRY_IO_FAILED;
                }
            }
            // Another process may have written just before we took the lock.
            loaded_ = false;
        }
        if (NTSTATUS status = refresh(); !NT_SUCCESS(status)) return status;
        // The change sees the file's keys and the volatile ones in one tree.
        RegistryKey copy = tree_;
        const bool had_hive = tree_.find(kVolatileHive) != nullptr;
        put_volatile(copy, volatile_);
        if (NTSTATUS status = change(copy); status != STATUS_SUCCESS) return status;
        RegistryKey changed_volatile;
        put_volatile(changed_volatile, copy);
        put_volatile(copy, tree_);
        // A hive made only to hold the volatile keys does not go into the file.
        if (const RegistryKey* hive = copy.find(kVolatileHive);
            !had_hive && hive != nullptr && hive->values().empty() && hive->subkeys().empty())
            copy.remove_subkey(kVolatileHive);
        // The file is written only when what it holds changed.
        const bool file_changed = !file_.empty() && format_registry_text(copy) != format_registry_text(tree_);
        if (file_changed && lock_fd.fd < 0) {
            create_lock = true;
            continue;
        }
        if (file_changed) {
            if (NTSTATUS status = commit(copy); !NT_SUCCESS(status)) return status;
            loaded_ = false;  // the next access takes the new file's identity
        }
        tree_ = std::move(copy);
        volatile_ = std::move(changed_volatile);
        if (file_changed) refresh();
        return STATUS_SUCCESS;
    }
}

NTSTATUS Registry::modify_volatile(const std::function<NTSTATUS(RegistryKey& root)>& change) {
    std::lock_guard lock(mutex_);
    RegistryKey copy = volatile_;
    if (NTSTATUS status = change(copy); status != STATUS_SUCCESS) return status;
    volatile_ = std::move(copy);
    return STATUS_SUCCESS;
}

NTSTATUS Registry::change_key(std::string_view key,
                              const std::function<NTSTATUS(RegistryKey& root, const std::string& path)>& change) {
    const auto parts = split_key_path(key);
    if (!parts) return STATUS_OBJECT_PATH_SYNTAX_BAD;
    const std::string path = join(*parts);
    const auto on_tree = [&](RegistryKey& root) { return change(root, path); };
    return is_volatile(*parts) ? modify_volatile(on_tree) : modify(on_tree);
}

const RegistryKey* Registry::find_key(std::string_view key, NTSTATUS& status) const {
    auto parts = split_key_path(key);
    if (!parts) {
        status = STATUS_OBJECT_PATH_SYNTAX_BAD;
        return nullptr;
    }
    const bool in_memory = is_volatile(*parts);
    if (!in_memory) {
        status = refresh();
        if (!NT_SUCCESS(status)) return nullptr;
    }
    const RegistryKey* found = (in_memory ? volatile_ : tree_).find(join(*parts));
    status = found ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    return found;
}

NTSTATUS Registry::query_value(std::string_view key, std::string_view name, RegValue& out) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status;
    const RegistryKey* k = find_key(key, status);
    if (k == nullptr) return status;
    const RegValue* v = k->value(name);
    if (v == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
    out = *v;
    return STATUS_SUCCESS;
}

std::optional<RegValue> Registry::get(std::string_view key, std::string_view name) const {
    RegValue v;
    if (query_value(key, name, v) != STATUS_SUCCESS) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> Registry::get_dword(std::string_view key, std::string_view name) const {
    auto v = get(key, name);
    return v ? v->as_dword() : std::nullopt;
}

std::optional<std::string> Registry::get_string(std::string_view key, std::string_view name) const {
    auto v = get(key, name);
    return v ? v->as_string() : std::nullopt;
}

bool Registry::key_exists(std::string_view key) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status;
    return find_key(key, status) != nullptr;
}

std::vector<std::string> Registry::subkeys(std::string_view key) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status;
    std::vector<std::string> out;
    if (const RegistryKey* k = find_key(key, status)) {
        for (const auto& [name, sub] : k->subkeys()) out.push_back(sub->name());
    }
    return out;
}

std::vector<std::pair<std::string, RegValue>> Registry::values(std::string_view key) const {
    std::lock_guard lock(mutex_);
    NTSTATUS status;
    std::vector<std::pair<std::string, RegValue>> out;
    if (const RegistryKey* k = find_key(key, status)) {
        for (const auto& [name, value] : k->values()) out.emplace_back(name, value);
    }
    return out;
}

NTSTATUS Registry::set_value(std::string_view key, std::string_view name, RegValue value) {
    return change_key(key, [&](RegistryKey& root, const std::string& path) {
        root.create(path).set_value(name, value);  // a copy: the change may run twice
        return STATUS_SUCCESS;
    });
}

NTSTATUS Registry::delete_value(std::string_view key, std::string_view name) {
    return change_key(key, [&](RegistryKey& root, const std::string& path) {
        RegistryKey* k = root.find(path);
        return k != nullptr && k->remove_value(name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    });
}

NTSTATUS Registry::create_key(std::string_view key) {
    return change_key(key, [&](RegistryKey& root, const std::string& path) {
        root.create(path);
        return STATUS_SUCCESS;
    });
}

NTSTATUS Registry::delete_key(std::string_view key) {
    return change_key(key, [&](RegistryKey& root, const std::string& path) {
        const std::size_t cut = path.rfind('\\');
        RegistryKey* parent = cut == std::string::npos ? &root : root.find(path.substr(0, cut));
        const std::string last = cut == std::string::npos ? path : path.substr(cut + 1);
        return parent != nullptr && parent->remove_subkey(last) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
    });
}

NTSTATUS Registry::edit(const std::function<bool(RegistryKey& root)>& edit) {
    return modify([&](RegistryKey& root) { return edit(root) ? STATUS_SUCCESS : STATUS_CANCELLED; });
}

std::string Registry::error_text() const {
    std::lock_guard lock(mutex_);
    return error_;
}

}  // namespace tarnwick::platform
