// The per-thread exception flags.
#include "internal.h"

namespace tarnwick::softfloat {

namespace detail {

constinit thread_local unsigned tls_flags = 0;

}  // namespace detail

unsigned& thread_flags() { return detail::tls_flags; }

}  // namespace tarnwick::softfloat
