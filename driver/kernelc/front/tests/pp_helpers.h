// Helpers for preprocessor tests: run the preprocessor and show its output
// one line per row as "<file>:<line> <text>".
#pragma once

#include <string>
#include <string_view>

#include "front/preprocessor.h"

namespace tarnwick::kernelc::front::testing {

// "\n/*0:3*/int x;\n/*0:4*/y" -> "0:3 int x;\n0:4 y"
inline std::string rows(std::string_view out) {
    std::string r;
    std::size_t i = 0;
    while (i < out.size()) {
        if (out.compare(i, 3, "\n/*") == 0) {
            const std::size_t end = out.find("*/", i + 3);
            if (!r.empty()) r += '\n';
            r.append(out.substr(i + 3, end - i - 3));
            r += ' ';
            i = end + 2;
        } else {
            r += out[i++];
        }
    }
    return r;
}

struct Failure {
    int number = 0;
    int file = -1;
    int line = -1;
    bool operator==(const Failure&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << "error " << f.number << " at " << f.file << ":" << f.line;
}

inline Failure failure_of(FrontContext& ctx, std::string_view source, const PreprocessLimits& limits = {}) {
    try {
        preprocess(ctx, source, limits);
    } catch (const KcError& e) {
        return Failure{e.number, e.file_index, e.line};
    }
    return Failure{};
}

}  // namespace tarnwick::kernelc::front::testing
