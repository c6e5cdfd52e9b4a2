// system(): the command goes to the status ring as a request for the
// assistant, which decides whether anything is started.  The engine never
// starts a program itself.
#include "engine/interp.h"
#include "library/builtin_tables.h"
#include "library/console.h"

namespace tarnwick::kernelc::library {

namespace {

using Args = std::span<const Value>;

void bi_system(Interp& in, Args a, Value& r) {
    if (in.host().priority_get() > 32) in.fail(92);
    std::string_view command = in.read_string(in.arg_pointer(a[0]));
    if (command.size() > kMessageLimit) command = command.substr(0, kMessageLimit);
    in.host().status_message(0, command);
    r = in.make_int(0);
}

constexpr BuiltinDef kProcess[] = {
    {"system", 2, 1, 1, bi_system},
};

}  // namespace

std::span<const BuiltinDef> process_builtins() { return kProcess; }

}  // namespace tarnwick::kernelc::library
