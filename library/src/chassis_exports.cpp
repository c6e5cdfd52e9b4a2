// Selecting, naming and ending chassis.

#include <cerrno>
#include <cstring>

#include "library/include/tarnwick.h"
#include "library/src/api_guard.h"
#include "library/src/chassis.h"

using namespace tarnwick::library;

extern "C" bool set_vme_chassis(const char* root) {
    return guarded(false, [&] {
        ensure_initialised();
        if (const int error = select_chassis(root)) return failed(false, error);
        return succeeded(true);
    });
}

extern "C" void get_vme_chassis(char* buffer) {
    guarded(0, [&] {
        if (!buffer) return 0;
        const auto chassis = current_chassis();
        const std::string text = chassis ? chassis->root_text() : std::string();
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    });
}

extern "C" bool free_vme_chassis(void) {
    return guarded(false, [&] {
        if (!free_first_chassis()) return failed(false, ENOTCONN);
        return succeeded(true);
    });
}
