#include "library/builtin_tables.h"

namespace tarnwick::kernelc::library {

void add_library(BuiltinRegistry& registry) {
    registry.add(console_builtins());
    registry.add(stream_builtins());
    registry.add(lowio_builtins());
    registry.add(string_builtins());
    registry.add(ctype_builtins());
    registry.add(process_builtins());
    registry.add(format_builtins());
    registry.add(scan_builtins());
}

}  // namespace tarnwick::kernelc::library
