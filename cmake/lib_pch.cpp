// The target that owns the libraries' precompiled header needs a source of
// its own; it defines nothing.
namespace tarnwick::build {}
