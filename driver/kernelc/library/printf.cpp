// fprintf: the printf family's text delivered to a stream.
#include "engine/format.h"
#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/console.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

// Stream 1 is the console, 2..4 the message streams, other values the
// program's files; stream 0 and unknown values take nothing and give -1.
void bi_fprintf(Interp& in, Args a, Value& r) {
    std::uint32_t stream = in.arg_pointer(a[0]);
    std::string_view f = in.read_string(in.arg_pointer(a[1]));
    std::string text = format_printf(in, f, a.subspan(2));
    int n = stream == 0 ? -1 : stream_put(in, stream, text);
    r = in.make_int(n < 0 ? -1 : n);
}

constexpr BuiltinDef kFormat[] = {
    {"fprintf", 47, 2, -1, bi_fprintf},
};

}  // namespace

std::span<const BuiltinDef> format_builtins() { return kFormat; }

}  // namespace tarnwick::kernelc::library
