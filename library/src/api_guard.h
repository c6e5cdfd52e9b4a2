#pragma once
// The C functions' edge: nothing thrown inside the library crosses it.  A
// failure inside becomes the function's failure value with errno set; the
// forced unwinding of a thread being cancelled passes through untouched.

#include <cxxabi.h>

#include <cerrno>
#include <new>

namespace tarnwick::library {

template <class T, class Body>
T guarded(T failure, Body&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
    } catch (...) {
        errno = EIO;
    }
    return failure;
}

// Sets errno and gives `value`: `return failed(-1, EINVAL);`.
template <class T>
T failed(T value, int error) {
    errno = error;
    return value;
}

// A result that can also be a real answer: errno 0 tells it apart.
template <class T>
T succeeded(T value) {
    errno = 0;
    return value;
}

}  // namespace tarnwick::library
