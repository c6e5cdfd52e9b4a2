// The registry: a typed hierarchical store of keys and values kept in a text
// file in the registry editor's export format:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Tarnwick\Parameters]
//   "CPU_Model"="XVME655"
//   "SlaveRamLength"=dword:00010000
//   "Names"=hex(7):41,00,00,00,00,00
//   "Blob"=hex:01,02,03
//
// (long hex lines continue on the next line after a trailing backslash).
//
// The file is shared by the daemon, the library and the assistant: every
// access re-reads it when it changed, and every change is a locked
// read-modify-write (an advisory lock on "<file>.lock") that writes a
// temporary file, flushes it and renames it over the old one, so a failed
// write leaves the old file whole.  Key and value names compare without
// regard to case.  A key path is "HKEY_LOCAL_MACHINE\..." (also "HKLM\...")
// or the kernel's "\Registry\Machine\..." for the same key.
//
// HKEY_LOCAL_MACHINE\HARDWARE is volatile, as the hardware hive of the
// system it stands in for: what is stored below it lives in this object's
// memory only, never reaches the file and is gone with the process (the
// hardware resource map is rebuilt at every start).  A change below it
// therefore works with a read-only file, and what a file may still hold
// there from an older version is neither shown nor touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"

namespace tarnwick::platform {

enum class RegType : std::uint32_t {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

// One value: its type and data.  Strings are UTF-8 here; the file stores
// REG_SZ as quoted text and REG_EXPAND_SZ / REG_MULTI_SZ as UTF-16LE bytes.
struct RegValue {
    RegType type = RegType::None;
    std::variant<std::monostate, std::uint32_t, std::uint64_t, std::string, std::vector<std::string>,
                 std::vector<std::uint8_t>>
        data;

    static RegValue dword(std::uint32_t v) { return {RegType::Dword, v}; }
    static RegValue qword(std::uint64_t v) { return {RegType::Qword, v}; }
    static RegValue sz(std::string v) { return {RegType::Sz, std::move(v)}; }
    static RegValue expand_sz(std::string v) { return {RegType::ExpandSz, std::move(v)}; }
    static RegValue multi_sz(std::vector<std::string> v) { return {RegType::MultiSz, std::move(v)}; }
    static RegValue binary(std::vector<std::uint8_t> v) { return {RegType::Binary, std::move(v)}; }
    // Raw bytes under any other type number ("hex(n):" in the file).
    static RegValue raw(std::uint32_t type, std::vector<std::uint8_t> v) {
        return {static_cast<RegType>(type), std::move(v)};
    }

    // Typed reads; empty when the value is of another type (or of this type
    // but holding raw bytes of the wrong size, as a hand-made file may).
    std::optional<std::uint32_t> as_dword() const;
    std::optional<std::uint64_t> as_qword() const;
    std::optional<std::string> as_string() const;  // Sz and ExpandSz
    std::optional<std::vector<std::string>> as_multi_sz() const;
    // The value's data as a kernel stores it (DWORD little-endian, strings
    // UTF-16LE with terminators).
    std::vector<std::uint8_t> to_bytes() const;

    friend bool operator==(const RegValue&, const RegValue&) = default;
};

// A malformed registry file: the line and what was expected there.
class RegistryFormatError : public std::runtime_error {
public:
    RegistryFormatError(std::string source, std::size_t line, std::string expected);
    const std::string& source() const { return source_; }
    std::size_t line() const { return line_; }
    const std::string& expected() const { return expected_; }

private:
    std::string source_;
    std::size_t line_;
    std::string expected_;
};

// The in-memory tree: a key with values and subkeys, names kept with the
// case they were created with.
class RegistryKey {
public:
    // Nested key by relative path ("A\B"); null when absent.
    const RegistryKey* find(std::string_view relative_path) const;
    RegistryKey* find(std::string_view relative_path);
    // Creates missing keys along the path.
    RegistryKey& create(std::string_view relative_path);
    // Removes a subkey (with everything below); false when absent.
    bool remove_subkey(std::string_view name);

    const RegValue* value(std::string_view name) const;
    void set_value(std::string_view name, RegValue value);
    bool remove_value(std::string_view name);

    const std::string& name() const { return name_; }
    const std::map<std::string, RegValue, ILess>& values() const { return values_; }
    const std::map<std::string, std::unique_ptr<RegistryKey>, ILess>& subkeys() const { return subkeys_; }

    RegistryKey() = default;
    explicit RegistryKey(std::string name) : name_(std::move(name)) {}
    RegistryKey(const RegistryKey& other);
    RegistryKey& operator=(const RegistryKey& other);
    RegistryKey(RegistryKey&&) = default;
    RegistryKey& operator=(RegistryKey&&) = default;

private:
    std::string name_;
    std::map<std::string, RegValue, ILess> values_;
    std::map<std::string, std::unique_ptr<RegistryKey>, ILess> subkeys_;
};

// Text form.  parse() reads UTF-8 (a UTF-8 byte order mark is skipped) or
// UTF-16LE with its byte order mark, and throws RegistryFormatError; source
// names the file in the error.  format() writes UTF-8 with LF line ends,
// keys and values sorted, long hex lines continued with backslashes.  The
// root of the tree holds the hives ("HKEY_LOCAL_MACHINE", ...).
RegistryKey parse_registry_text(std::string_view text, std::string_view source = "registry");
std::string format_registry_text(const RegistryKey& root);

class Registry {
public:
    struct Options {
        // Test hook called after the temporary file is written and flushed,
        // before it replaces the old file; returning false fails the write there.
        std::function<bool(const std::filesystem::path& temporary)> before_replace;
    };

    // file empty: an in-memory store that is never written.  A missing file
    // reads as empty; it is created by the first change.
    explicit Registry(std::filesystem::path file = {});
    Registry(std::filesystem::path file, Options options);
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    const std::filesystem::path& file() const { return file_; }

    // Reads.  STATUS_OBJECT_NAME_NOT_FOUND for a missing key or value,
    // STATUS_OBJECT_PATH_SYNTAX_BAD for a malformed key path,
    // STATUS_REGISTRY_CORRUPT when the file is malformed (error_text() says
    // where), STATUS_REGISTRY_IO_FAILED when it cannot be read.
    NTSTATUS query_value(std::string_view key, std::string_view name, RegValue& out) const;
    std::optional<RegValue> get(std::string_view key, std::string_view name) const;
    std::optional<std::uint32_t> get_dword(std::string_view key, std::string_view name) const;
    std::optional<std::string> get_string(std::string_view key, std::string_view name) const;
    bool key_exists(std::string_view key) const;
    // Names of the subkeys / values of key (empty when it is absent).
    std::vector<std::string> subkeys(std::string_view key) const;
    std::vector<std::pair<std::string, RegValue>> values(std::string_view key) const;

    // Changes, each one locked read-modify-write of the file.  A change on a
    // malformed file is refused (STATUS_REGISTRY_CORRUPT) so it is not lost;
    // a failed write gives STATUS_REGISTRY_IO_FAILED and leaves the file as it
    // was.
    NTSTATUS set_value(std::string_view key, std::string_view name, RegValue value);
    NTSTATUS delete_value(std::string_view key, std::string_view name);
    NTSTATUS create_key(std::string_view key);
    // Deletes key and everything below it.
    NTSTATUS delete_key(std::string_view key);
    // Several changes in one read-modify-write: edit gets the whole tree
    // (root holding the hives) and returns false to abandon the change.
    NTSTATUS edit(const std::function<bool(RegistryKey& root)>& edit);

    // The reason of the last failure ("registry.reg:12: expected ..." or the
    // system error of a failed write).
    std::string error_text() const;

    // Splits a key path into hive and components (the hive name in its long
    // form, "HKEY_LOCAL_MACHINE"); empty when the path is malformed.
    static std::optional<std::vector<std::string>> split_key_path(std::string_view key);

private:
    // With mutex_ held: brings tree_ up to date with the file.
    NTSTATUS refresh() const;
    NTSTATUS commit(const RegistryKey& tree) const;
    NTSTATUS modify(const std::function<NTSTATUS(RegistryKey& root)>& change);
    // A change of the volatile keys only: the file is neither locked nor read.
    NTSTATUS modify_volatile(const std::function<NTSTATUS(RegistryKey& root)>& change);
    NTSTATUS change_key(std::string_view key,
                        const std::function<NTSTATUS(RegistryKey& root, const std::string& path)>& change);
    const RegistryKey* find_key(std::string_view key, NTSTATUS& status) const;

    std::filesystem::path file_;
    Options options_;
    mutable std::mutex mutex_;
    mutable RegistryKey tree_;
    // The volatile keys (a root holding HKEY_LOCAL_MACHINE\HARDWARE).
    RegistryKey volatile_;
    mutable bool loaded_ = false;
    mutable bool corrupt_ = false;
    mutable std::string error_;
    // Identity of the file version tree_ came from (device, inode, size,
    // modification time); re-read when any differs.
    struct Stamp {
        std::uint64_t dev = 0, ino = 0, size = 0;
        std::int64_t mtime_ns = 0;
        bool exists = false;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    mutable Stamp stamp_;
};

}  // namespace tarnwick::platform
