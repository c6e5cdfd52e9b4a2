// Console and message streams: the unget buffer, the wait options and the
// console built-ins that use them.
#include "library/console.h"

#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/state.h"

namespace tarnwick::kernelc::library {

int console_get(Interp& in) {
    ProgramState& st = program_state(in);
    if (!st.unget.empty()) {
        int c = st.unget.back();
        st.unget.pop_back();
        return c;
    }
    return in.host().console_getc();
}

void console_unget(Interp& in, int c) {
    ProgramState& st = program_state(in);
    if (st.unget.size() >= kUngetCapacity) in.fail(94);
    st.unget.push_back(std::uint8_t(c));
}

int console_put(Interp& in, std::string_view text) {
    if (text.empty()) return 0;
    return in.host().console_write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

int message_put(Interp& in, std::string_view text) {
    if (text.size() > kMessageLimit) text = text.substr(0, kMessageLimit);
    in.host().status_message(-1, text);
    return int(text.size());
}

int stream_put(Interp& in, std::uint32_t stream, std::string_view text) {
    if (stream == 1) return console_put(in, text);
    if (stream >= 2 && stream <= 4) return message_put(in, text);
    return file_stream_put(in, stream, text);
}

namespace {

using Args = std::span<const Value>;

void bi_getchar(Interp& in, Args, Value& r) { r = in.make_int(console_get(in)); }

// Reads a line without its end (newline or carriage return).  At the end of
// input the result is NULL, also when some bytes were read; they stay in buf,
// terminated, so nothing read is lost.
void bi_gets(Interp& in, Args a, Value& r) {
    std::uint32_t buf = in.arg_pointer(a[0]);
    std::uint32_t n = 0;
    for (;;) {
        int c = console_get(in);
        if (c < 0) {
            if (n > 0) *in.write_range(buf + n, 1) = 0;
            r = in.make_pointer(0, kChar, 1);
            return;
        }
        if (c == '\n' || c == '\r') break;
        *in.write_range(buf + n, 1) = std::uint8_t(c);
        ++n;
    }
    *in.write_range(buf + n, 1) = 0;
    r = in.make_pointer(buf, kChar, 1);
}

void bi_fflush(Interp& in, Args a, Value& r) {
    std::uint32_t stream = in.arg_pointer(a[0]);
    if (stream == 0) {
        program_state(in).unget.clear();
        in.host().console_discard_input();
    } else if (stream == 1) {
        in.host().console_flush_output();
    }
    r = in.make_int(0);
}

void bi_wait_for_stdin(Interp& in, Args a, Value& r) {
    ProgramState& st = program_state(in);
    if (in.arg_int(a[0]) != 0) {
        st.wait_for_input = in.arg_int(a[1]) & 0xFF;
        in.host().console_wait_options(st.wait_for_input, st.wait_for_output);
    }
    r = in.make_int(st.wait_for_input);
}

void bi_wait_for_stdout(Interp& in, Args a, Value& r) {
    ProgramState& st = program_state(in);
    if (in.arg_int(a[0]) != 0) {
        st.wait_for_output = in.arg_int(a[1]) & 0xFF;
        in.host().console_wait_options(st.wait_for_input, st.wait_for_output);
    }
    r = in.make_int(st.wait_for_output);
}

void bi_ConBufState(Interp& in, Args a, Value& r) {
    std::uint8_t* in_avail = in.write_range(in.arg_pointer(a[0]), 4);
    std::uint8_t* out_room = in.write_range(in.arg_pointer(a[1]), 4);
    int avail = -1, room = -1, ring = 0;
    in.host().console_state(avail, room, ring);
    store_u32(in_avail, std::uint32_t(avail));
    store_u32(out_room, std::uint32_t(room));
    r = in.make_int(ring);
}

// The handlers index a[0] and a[1] without looking at the size of the span, so the counts in an
// entry must cover what its handler reads.
constexpr BuiltinDef kConsole[] = {
    {"ConBufState", 5, 2, 2, bi_ConBufState},
    {"getchar", 8, 0, 0, bi_getchar},
    {"gets", 10, 1, 1, bi_gets},
    {"fflush", 14, 1, 1, bi_fflush},
    {"wait_for_stdin", 15, 2, 2, bi_wait_for_stdin},
    {"wait_for_stdout", 16, 2, 2, bi_wait_for_stdout},
};

}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const BuiltinDef> console_builtins() { return kConsole; }

}  // namespace tarnwick::kernelc::library
