// The fopen family: file streams with their one-character pushback, and the
// console and message streams 0..4 seen through the same calls.
#include <algorithm>

#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/console.h"
#include "library/state.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

// Byte-wise reads of a file (fgetc, fgets, fscanf) fetch this much at once.
constexpr std::size_t kReadAhead = 4096;

// Values 5 to 15 lie between these and the first file stream, so they pass as files here and fail
// at the table lookup instead.
bool is_console_or_message(std::uint32_t stream) { return stream <= 4; }

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Open flags of an fopen mode: the letters r, w, a and + count wherever they
// stand, any other letter is ignored.
int mode_flags(std::string_view mode) {
    bool r = false, w = false, a = false, plus = false;
    for (char c : mode) {
        r |= c == 'r';
        w |= c == 'w';
        a |= c == 'a';
        plus |= c == '+';
    }
    if (a) return (plus || r) ? 0x902 : 0x901;
    if (w) return r ? 0x102 : plus ? 0x302 : 0x201;
    if (r && plus) return 2;
    return 0;
}

void require_thread_level(Interp& in) {
    int level = in.host().priority_get();
    if (level < 1 || level > 31) in.fail(92);
}

void bi_fopen(Interp& in, Args a, Value& r) {
    require_thread_level(in);
    std::string name(in.read_string(in.arg_pointer(a[0])));
    std::string_view mode = in.read_string(in.arg_pointer(a[1]));
    ProgramState& st = program_state(in);
    r = in.make_pointer(0, kChar, 1);
    if (name.empty()) {
        st.set_error(kErrnoEmptyName, kStatusObjectNameInvalid);
        return;
    }
    std::uint32_t status = kStatusUnsuccessful;
    std::int64_t h = in.host().file_open(name, mode_flags(mode), &status);
    if (h < 0) {
        st.set_status(status == kStatusSuccess ? kStatusUnsuccessful : status);
        return;
    }
    std::uint32_t value = st.next_stream++;
    st.streams[value] = StreamRecord{h, -1};
    st.set_status(kStatusSuccess);
    r = in.make_pointer(value, kChar, 1);
}

void bi_fclose(Interp& in, Args a, Value& r) {
    ProgramState& st = program_state(in);
    std::uint32_t stream = in.arg_pointer(a[0]);
    StreamRecord* rec = st.stream(stream);
    if (!rec) {
        st.set_status(kStatusInvalidHandle);
        r = in.make_int(-1);
        return;
    }
    int rc = in.host().file_close(rec->handle);
    st.streams.erase(stream);
    st.set_status(rc == 0 ? kStatusSuccess : kStatusUnsuccessful);
    r = in.make_int(rc == 0 ? 0 : -1);
}

int stream_get(Interp& in, std::uint32_t stream) {
    if (stream == 0) return console_get(in);
    if (is_console_or_message(stream)) return -1;
    return file_stream_get(in, stream);
}

void bi_fgetc(Interp& in, Args a, Value& r) { r = in.make_int(stream_get(in, in.arg_pointer(a[0]))); }

void bi_fputc(Interp& in, Args a, Value& r) {
    std::int32_t c = in.arg_int(a[0]);
    char byte = char(c);
    int n = stream_put(in, in.arg_pointer(a[1]), std::string_view(&byte, 1));
    r = in.make_int(n == 1 ? c : -1);
}

// At most n-1 bytes, up to and including a newline; NULL when the stream
// ends before any byte or is not readable.
void bi_fgets(Interp& in, Args a, Value& r) {
    std::uint32_t buf = in.arg_pointer(a[0]);
    std::int32_t n = in.arg_int(a[1]);
    std::uint32_t stream = in.arg_pointer(a[2]);
    r = in.make_pointer(0, kChar, 1);
    if (n <= 0 || (stream != 0 && is_console_or_message(stream))) return;
    if (stream != 0 && !program_state(in).stream(stream)) return;
    std::uint32_t got = 0;
    while (got + 1 < std::uint32_t(n)) {
        int c = stream_get(in, stream);
        if (c < 0) break;
        *in.write_range(buf + got, 1) = std::uint8_t(c);
        ++got;
        if (c == '\n') break;
    }
    if (got == 0 && n > 1) return;
    *in.write_range(buf + got, 1) = 0;
    r = in.make_pointer(buf, kChar, 1);
}

void bi_fputs(Interp& in, Args a, Value& r) {
    std::string_view s = in.read_string(in.arg_pointer(a[0]));
    r = in.make_int(stream_put(in, in.arg_pointer(a[1]), s));
}

// size * n bytes, or 0 when the product is not a positive count.
std::uint32_t total_bytes(Interp& in, const Value& size, const Value& n) {
    std::int64_t t = std::int64_t(in.arg_int(size)) * in.arg_int(n);
    return t > 0 && t <= 0x7FFFFFFF ? std::uint32_t(t) : 0;
}

// fread counts bytes, not items: a short last item still counts its bytes.
void bi_fread(Interp& in, Args a, Value& r) {
    std::uint32_t total = total_bytes(in, a[1], a[2]);
    std::uint32_t stream = in.arg_pointer(a[3]);
    r = in.make_int(0);
    if (total == 0) return;
    std::uint8_t* dst = in.write_range(in.arg_pointer(a[0]), total);
    std::uint32_t got = 0;
    if (stream == 0) {
        while (got < total) {
            int c = console_get(in);
            if (c < 0) break;
            dst[got++] = std::uint8_t(c);
        }
    } else if (!is_console_or_message(stream)) {
        ProgramState& st = program_state(in);
        StreamRecord* rec = st.stream(stream);
        if (!rec) {
            st.set_status(kStatusInvalidHandle);
            return;
        }
        if (rec->pushback >= 0) {
            dst[got++] = std::uint8_t(rec->pushback);
            rec->pushback = -1;
        }
        std::size_t from_ahead = std::min<std::size_t>(rec->unread(), total - got);
        std::copy_n(rec->ahead.begin() + std::ptrdiff_t(rec->ahead_used), from_ahead, dst + got);
        rec->ahead_used += from_ahead;
        got += std::uint32_t(from_ahead);
        std::int64_t n = got < total ? in.host().file_read(rec->handle, std::span(dst + got, total - got)) : 0;
        if (n > 0) got += std::uint32_t(n);
        st.set_status(n < 0 ? kStatusUnsuccessful : got == 0 ? kStatusEndOfFile : kStatusSuccess);
    }
    r = in.make_int(std::int32_t(got));
}

void bi_fwrite(Interp& in, Args a, Value& r) {
    std::uint32_t total = total_bytes(in, a[1], a[2]);
    std::uint32_t stream = in.arg_pointer(a[3]);
    r = in.make_int(0);
    if (total == 0 || stream == 0) return;
    const std::uint8_t* src = in.read_range(in.arg_pointer(a[0]), total);
    int n = stream_put(in, stream, std::string_view(reinterpret_cast<const char*>(src), total));
    r = in.make_int(n < 0 ? 0 : n);
}

std::int64_t stream_seek(Interp& in, std::uint32_t stream, std::int64_t offset, int whence) {
    ProgramState& st = program_state(in);
    StreamRecord* rec = st.stream(stream);
    if (!rec) return -1;
    if (whence == 1) offset -= std::int64_t(rec->unread()) + (rec->pushback >= 0 ? 1 : 0);
    rec->pushback = -1;
    rec->ahead.clear();
    rec->ahead_used = 0;
    std::int64_t pos = in.host().file_seek(rec->handle, offset, whence);
    st.set_status(pos < 0 ? kStatusInvalidParameter : kStatusSuccess);
    return pos;
}

void bi_ftell(Interp& in, Args a, Value& r) {
    StreamRecord* rec = program_state(in).stream(in.arg_pointer(a[0]));
    std::int64_t pos = -1;
    if (rec) {
        pos = in.host().file_seek(rec->handle, 0, 1);
        if (pos >= 0) pos -= std::int64_t(rec->unread());  // read ahead, not yet the program's
        if (pos > 0 && rec->pushback >= 0) --pos;          // the remembered byte is still to come
    }
    r = in.make_int64(pos);
}

void bi_fseek(Interp& in, Args a, Value& r) {
    r = in.make_int64(stream_seek(in, in.arg_pointer(a[0]), in.arg_int64(a[1]), in.arg_int(a[2])));
}

void bi_rewind(Interp& in, Args a, Value& r) { r = in.make_int64(stream_seek(in, in.arg_pointer(a[0]), 0, 0)); }

void bi_ungetc(Interp& in, Args a, Value& r) {
    std::int32_t c = in.arg_int(a[0]);
    std::uint32_t stream = in.arg_pointer(a[1]);
    r = in.make_int(-1);
    if (c == -1) return;  // EOF cannot be pushed back
    if (stream == 0) {
        console_unget(in, c);
        r = in.make_int(c);
    } else if (!is_console_or_message(stream) && file_stream_unget(in, stream, c)) {
        r = in.make_int(c);
    }
}

constexpr BuiltinDef kStreams[] = {
    {"fopen", 34, 2, 2, bi_fopen}, {"fclose", 35, 1, 1, bi_fclose}, {"fgetc", 36, 1, 1, bi_fgetc},
    {"fputc", 37, 2, 2, bi_fputc}, {"fgets", 38, 3, 3, bi_fgets},   {"fputs", 39, 2, 2, bi_fputs},
    {"fread", 40, 4, 4, bi_fread}, {"fwrite", 41, 4, 4, bi_fwrite}, {"ftell", 42, 1, 1, bi_ftell},
    {"fseek", 43, 3, 3, bi_fseek}, {"ungetc", 44, 2, 2, bi_ungetc}, {"rewind", 45, 1, 1, bi_rewind},
};

}  // namespace

int file_stream_put(Interp& in, std::uint32_t stream, std::string_view text) {
    ProgramState& st = program_state(in);
    StreamRecord* rec = is_console_or_message(stream) ? nullptr : st.stream(stream);
    if (!rec) return -1;
    // Writing after an ungetc drops the remembered byte and moves back to it,
    // as a C stream does; bytes read ahead are given back the same way.
    std::int64_t back = std::int64_t(rec->unread()) + (rec->pushback >= 0 ? 1 : 0);
    rec->pushback = -1;
    rec->ahead.clear();
    rec->ahead_used = 0;
    if (back > 0) in.host().file_seek(rec->handle, -back, 1);
    if (text.empty()) return 0;
    std::int64_t n = in.host().file_write(rec->handle, bytes_of(text));
    st.set_status(n < 0 ? kStatusUnsuccessful : kStatusSuccess);
    return n < 0 ? -1 : int(n);
}

int file_stream_get(Interp& in, std::uint32_t stream) {
    ProgramState& st = program_state(in);
    StreamRecord* rec = is_console_or_message(stream) ? nullptr : st.stream(stream);
    if (!rec) return -1;
    if (rec->pushback >= 0) {
        int c = rec->pushback;
        rec->pushback = -1;
        return c;
    }
    if (rec->unread() == 0) {
        rec->ahead.resize(kReadAhead);
        rec->ahead_used = 0;
        std::int64_t n = in.host().file_read(rec->handle, rec->ahead);
        rec->ahead.resize(n > 0 ? std::size_t(n) : 0);
        if (n <= 0) {
            st.set_status(n == 0 ? kStatusEndOfFile : kStatusUnsuccessful);
            return -1;
        }
    }
    return rec->ahead[rec->ahead_used++];
}

bool file_stream_unget(Interp& in, std::uint32_t stream, int c) {
    StreamRecord* rec = is_console_or_message(stream) ? nullptr : program_state(in).stream(stream);
    if (!rec) return false;
    // The byte just read goes back into the read-ahead, which leaves the
    // one-byte pushback free for the program.
    if (rec->pushback < 0 && rec->ahead_used > 0 && rec->ahead[rec->ahead_used - 1] == std::uint8_t(c)) {
        --rec->ahead_used;
        return true;
    }
    if (rec->pushback >= 0) return false;  // one byte per stream; a second would lose the first
    rec->pushback = c & 0xFF;
    return true;
}

std::span<const BuiltinDef> stream_builtins() { return kStreams; }

}  // namespace tarnwick::kernelc::library
