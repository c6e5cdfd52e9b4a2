// open, read, write, lseek, close: descriptors are the host's file handles,
// accepted only from the program that opened them; -1 is the console.
#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/console.h"
#include "library/state.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

// The program's own descriptor, or false with errno set.
bool own_descriptor(ProgramState& st, std::int64_t fd) {
    if (st.descriptors.count(fd)) return true;
    st.set_status(kStatusInvalidHandle);
    return false;
}

void bi_open(Interp& in, Args a, Value& r) {
    std::string name(in.read_string(in.arg_pointer(a[0])));
    std::int32_t flags = in.arg_int(a[1]);
    ProgramState& st = program_state(in);
    r = in.make_int(-1);
    if ((flags & 3) == 3) {
        st.set_error(kErrnoInvalidAccess, kStatusInvalidParameter);
        return;
    }
    if (name.empty()) {
        st.set_error(kErrnoEmptyName, kStatusObjectNameInvalid);
        return;
    }
    std::uint32_t status = kStatusUnsuccessful;
    std::int64_t h = in.host().file_open(name, flags, &status);
    if (h < 0 || h > 0x7FFFFFFF) {
        if (h >= 0) in.host().file_close(h);
        st.set_status(status == kStatusSuccess ? kStatusUnsuccessful : status);
        return;
    }
    st.descriptors.insert(h);
    st.set_status(kStatusSuccess);
    r = in.make_int(std::int32_t(h));
}

void bi_close(Interp& in, Args a, Value& r) {
    ProgramState& st = program_state(in);
    std::int64_t fd = in.arg_int(a[0]);
    r = in.make_int(-1);
    if (!own_descriptor(st, fd)) return;
    st.descriptors.erase(fd);
    int rc = in.host().file_close(fd);
    st.set_status(rc == 0 ? kStatusSuccess : kStatusUnsuccessful);
    r = in.make_int(rc == 0 ? 0 : -1);
}

// A count of 0 or less moves nothing.
std::uint32_t count_of(Interp& in, const Value& v) {
    std::int32_t n = in.arg_int(v);
    return n > 0 ? std::uint32_t(n) : 0;
}

void bi_read(Interp& in, Args a, Value& r) {
    std::int64_t fd = in.arg_int(a[0]);
    std::uint32_t n = count_of(in, a[2]);
    ProgramState& st = program_state(in);
    r = in.make_int(-1);
    if (fd != -1 && !own_descriptor(st, fd)) return;
    if (n == 0) {
        r = in.make_int(0);
        return;
    }
    std::uint8_t* dst = in.write_range(in.arg_pointer(a[1]), n);
    if (fd == -1) {
        std::uint32_t got = 0;
        while (got < n) {
            int c = console_get(in);
            if (c < 0) break;
            dst[got++] = std::uint8_t(c);
        }
        r = in.make_int(got == 0 ? -1 : std::int32_t(got));
        return;
    }
    std::int64_t got = in.host().file_read(fd, std::span(dst, n));
    // Reading at the end fails with STATUS_END_OF_FILE, as the system's read does.
    if (got <= 0) {
        st.set_status(got == 0 ? kStatusEndOfFile : kStatusUnsuccessful);
        return;
    }
    st.set_status(kStatusSuccess);
    r = in.make_int(std::int32_t(got));
}

void bi_write(Interp& in, Args a, Value& r) {
    std::int64_t fd = in.arg_int(a[0]);
    std::uint32_t n = count_of(in, a[2]);
    ProgramState& st = program_state(in);
    r = in.make_int(-1);
    if (fd != -1 && !own_descriptor(st, fd)) return;
    if (n == 0) {
        r = in.make_int(0);
        return;
    }
    const std::uint8_t* src = in.read_range(in.arg_pointer(a[1]), n);
    if (fd == -1) {
        r = in.make_int(console_put(in, std::string_view(reinterpret_cast<const char*>(src), n)));
        return;
    }
    std::int64_t put = in.host().file_write(fd, std::span(src, n));
    st.set_status(put < 0 ? kStatusUnsuccessful : kStatusSuccess);
    r = in.make_int(put < 0 ? -1 : std::int32_t(put));
}

void bi_lseek(Interp& in, Args a, Value& r) {
    std::int64_t fd = in.arg_int(a[0]);
    ProgramState& st = program_state(in);
    r = in.make_int64(-1);
    if (!own_descriptor(st, fd)) return;
    std::int64_t pos = in.host().file_seek(fd, in.arg_int64(a[1]), in.arg_int(a[2]));
    st.set_status(pos < 0 ? kStatusInvalidParameter : kStatusSuccess);
    r = in.make_int64(pos);
}

void bi_errno(Interp& in, Args, Value& r) { r = in.make_int(program_state(in).error); }
void bi_errno_sys(Interp& in, Args, Value& r) { r = in.make_int(std::int32_t(program_state(in).error_sys)); }

constexpr BuiltinDef kLowIo[] = {
    {"open", 17, 2, 2, bi_open},           {"close", 18, 1, 1, bi_close}, {"read", 19, 3, 3, bi_read},
    {"write", 20, 3, 3, bi_write},         {"lseek", 21, 3, 3, bi_lseek}, {"errno", 22, 0, 0, bi_errno},
    {"errno_sys", 23, 0, 0, bi_errno_sys},
};

}  // namespace

std::span<const BuiltinDef> lowio_builtins() { return kLowIo; }

}  // namespace tarnwick::kernelc::library
