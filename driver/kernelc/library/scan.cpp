#include "library/scan.h"

#include <string>

#include "engine/interp.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc::library {

namespace {

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The source with a count of bytes consumed (for %n) and a look-ahead that
// the conversions give back when they stop.
class Reader {
public:
    explicit Reader(ScanSource& s) : src_(s) {}
    int get() {
        int c = src_.get();
        if (c >= 0) ++count_;
        return c;
    }
    void unget(int c) {
        if (c < 0) return;
        src_.unget(c);
        --count_;
    }
    // Skips white space; false at the end of input.
    bool skip_space() {
        for (;;) {
            int c = get();
            if (c < 0) return false;
            if (!is_space(c)) {
                unget(c);
                return true;
            }
        }
    }
    std::int64_t count() const { return count_; }

private:
    ScanSource& src_;
    std::int64_t count_ = 0;
};

struct Conversion {
    bool suppress = false;
    std::int64_t width = -1;  // -1: none
    int size = 4;             // bytes an integer field stores
    char letter = 0;
};

// Reads an integer field in `base` (0: by its prefix).  False on a mismatch.
bool read_integer(Reader& rd, std::int64_t width, int base, std::uint64_t& out) {
    std::int64_t left = width < 0 ? INT64_MAX : width;
    int c = rd.get();
    bool negative = false;
    if ((c == '+' || c == '-') && left > 0) {
        negative = c == '-';
        --left;
        c = rd.get();
    }
    bool digits = false;
    if (left > 0 && c == '0' && (base == 0 || base == 16)) {
        digits = true;
        --left;
        c = rd.get();
        if (left > 0 && (c == 'x' || c == 'X')) {
            base = 16;
            --left;
            c = rd.get();
        } else if (base == 0) {
            base = 8;
        }
    }
    if (base == 0) base = 10;
    std::uint64_t v = 0;
    while (left > 0 && c >= 0 && digit_value(c) < base) {
        v = v * std::uint64_t(base) + std::uint64_t(digit_value(c));
        digits = true;
        --left;
        c = rd.get();
    }
    rd.unget(c);
    if (!digits) return false;
    out = negative ? 0 - v : v;
    return true;
}

// Reads a decimal floating field; the text must form a whole number (a
// dangling exponent such as "1e" is a mismatch, as in C).
bool read_float(Reader& rd, std::int64_t width, std::uint64_t& out) {
    std::int64_t left = width < 0 ? INT64_MAX : width;
    std::string text;
    int c = rd.get();
    auto take = [&] {
        text += char(c);
        --left;
        c = rd.get();
    };
    if (left > 0 && (c == '+' || c == '-')) take();
    if (c == 'i' || c == 'I' || c == 'n' || c == 'N') {
        // "inf", "infinity" and "nan", in any case.
        const char* word = (c == 'i' || c == 'I') ? "infinity" : "nan";
        std::size_t matched = 0;
        while (word[matched] && left > 0 && c >= 0 && (c | 0x20) == word[matched]) {
            take();
            ++matched;
        }
        rd.unget(c);
        bool whole = word[matched] == 0 || (word[0] == 'i' && matched == 3);
        if (!whole) return false;
        out = softfloat::parse_decimal(text, nullptr);
        return true;
    }
    bool mantissa = false;
    while (left > 0 && c >= '0' && c <= '9') {
        take();
        mantissa = true;
    }
    if (left > 0 && c == '.') {
        take();
        while (left > 0 && c >= '0' && c <= '9') {
            take();
            mantissa = true;
        }
    }
    if (mantissa && left > 0 && (c == 'e' || c == 'E')) {
        take();
        if (left > 0 && (c == '+' || c == '-')) take();
        bool exponent = false;
        while (left > 0 && c >= '0' && c <= '9') {
            take();
            exponent = true;
        }
        if (!exponent) mantissa = false;
    }
    rd.unget(c);
    if (!mantissa) return false;
    out = softfloat::parse_decimal(text, nullptr);
    return true;
}

// A %[ set: 256 flags, from the text after '['; `at` ends after the ']'.
bool parse_set(std::string_view f, std::size_t& at, bool (&set)[256]) {
    bool negate = false;
    if (at < f.size() && f[at] == '^') {
        negate = true;
        ++at;
    }
    bool member[256] = {};
    std::size_t first = at;
    for (;;) {
        if (at >= f.size()) return false;
        unsigned char c = static_cast<unsigned char>(f[at]);
        if (c == ']' && at != first) break;
        if (at + 2 < f.size() && f[at + 1] == '-' && f[at + 2] != ']') {
            unsigned char hi = static_cast<unsigned char>(f[at + 2]);
            for (int x = c; x <= hi; ++x) member[x] = true;
            at += 3;
            continue;
        }
        member[c] = true;
        ++at;
    }
    ++at;  // the ']'
    for (int x = 0; x < 256; ++x) set[x] = member[x] != negate;
    return true;
}

class Scanner {
public:
    Scanner(Interp& in, ScanSource& src, std::span<const Value> ptrs) : in_(in), rd_(src), ptrs_(ptrs) {}

    int run(std::string_view f) {
        std::size_t i = 0;
        while (i < f.size()) {
            unsigned char fc = static_cast<unsigned char>(f[i]);
            if (is_space(fc)) {
                while (i < f.size() && is_space(static_cast<unsigned char>(f[i]))) ++i;
                rd_.skip_space();
                continue;
            }
            if (fc != '%') {
                int c = rd_.get();
                if (c != fc) {
                    input_failure_ = c < 0;
                    rd_.unget(c);
                    return finish();
                }
                ++i;
                continue;
            }
            ++i;
            if (i < f.size() && f[i] == '%') {
                ++i;
                rd_.skip_space();
                int c = rd_.get();
                if (c != '%') {
                    input_failure_ = c < 0;
                    rd_.unget(c);
                    return finish();
                }
                continue;
            }
            Conversion cv;
            if (i < f.size() && f[i] == '*') {
                cv.suppress = true;
                ++i;
            }
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
                cv.width = (cv.width < 0 ? 0 : cv.width) * 10 + (f[i] - '0');
                if (cv.width > 0x7FFFFFFF) cv.width = 0x7FFFFFFF;
                ++i;
            }
            i = size_letters(f, i, cv);
            if (i >= f.size()) return finish();
            cv.letter = f[i++];
            if (cv.letter == '[') {
                if (!parse_set(f, i, set_)) return finish();
            }
            if (!convert(cv)) return finish();
        }
        return finish();
    }

private:
    std::size_t size_letters(std::string_view f, std::size_t i, Conversion& cv) {
        if (i + 2 < f.size() && (f[i] == 'I' || f[i] == 'i') && f[i + 1] == '6' && f[i + 2] == '4') {
            cv.size = 8;
            return i + 3;
        }
        if (i >= f.size()) return i;
        switch (f[i]) {
            case 'h':
            case 'H': cv.size = 2; return i + 1;
            case 'w':
            case 'W': cv.size = 8; return i + 1;
            case 'l':
                if (i + 1 < f.size() && f[i + 1] == 'l') {
                    cv.size = 8;
                    return i + 2;
                }
                return i + 1;
            case 'L':
            case 'N':
            case 'F': return i + 1;
            default: return i;
        }
    }

    // The next pointer, or 0 when the call supplied no more.
    bool next_pointer(std::uint32_t& p) {
        if (used_ >= ptrs_.size()) return false;
        p = in_.arg_pointer(ptrs_[used_++]);
        return true;
    }

    void store_integer(std::uint32_t p, int size, std::uint64_t v) {
        std::uint8_t* d = in_.write_range(p, std::uint32_t(size));
        for (int b = 0; b < size; ++b) d[b] = std::uint8_t(v >> (8 * b));
    }

    // Returns false to end the scan.
    bool convert(const Conversion& cv) {
        char c = cv.letter;
        std::uint32_t p = 0;
        // Every assigning conversion needs a pointer; without one the scan ends
        // before it reads anything.
        if (!cv.suppress && !next_pointer(p)) return false;
        switch (c) {
            case 'n':
                if (!cv.suppress) store_integer(p, cv.size, std::uint64_t(rd_.count()));
                return true;
            case 'd':
            case 'D':
            case 'u':
            case 'U':
            case 'i':
            case 'I':
            case 'o':
            case 'O':
            case 'x':
            case 'X':
            case 'p': {
                int base = (c == 'o' || c == 'O')               ? 8
                           : (c == 'x' || c == 'X' || c == 'p') ? 16
                           : (c == 'i' || c == 'I')             ? 0
                                                                : 10;
                if (!skip_space()) return false;
                std::uint64_t v = 0;
                if (!read_integer(rd_, cv.width, base, v)) return false;
                done(cv, [&] { store_integer(p, c == 'p' ? 4 : cv.size, v); });
                return true;
            }
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G': {
                if (!skip_space()) return false;
                std::uint64_t v = 0;
                if (!read_float(rd_, cv.width, v)) return false;
                // Kernel C has one floating type, the 8-byte double.
                done(cv, [&] { store_integer(p, 8, v); });
                return true;
            }
            case 'c': {
                std::int64_t n = cv.width < 0 ? 1 : cv.width;
                std::int64_t got = 0;
                for (; got < n; ++got) {
                    int ch = rd_.get();
                    if (ch < 0) break;
                    if (!cv.suppress) *in_.write_range(p + std::uint32_t(got), 1) = std::uint8_t(ch);
                }
                if (got < n) {
                    input_failure_ = got == 0;
                    return false;
                }
                done(cv, [] {});
                return true;
            }
            case 's':
            case '[': {
                if (c == 's' && !skip_space()) return false;
                std::int64_t n = cv.width <= 0 ? INT64_MAX : cv.width;
                std::int64_t got = 0;
                while (got < n) {
                    int ch = rd_.get();
                    bool fits = ch >= 0 && (c == 's' ? !is_space(ch) : set_[ch]);
                    if (!fits) {
                        if (got == 0 && ch < 0) input_failure_ = true;
                        rd_.unget(ch);
                        break;
                    }
                    if (!cv.suppress) *in_.write_range(p + std::uint32_t(got), 1) = std::uint8_t(ch);
                    ++got;
                }
                if (got == 0) return false;
                if (!cv.suppress) *in_.write_range(p + std::uint32_t(got), 1) = 0;
                done(cv, [] {});
                return true;
            }
            default: return false;  // not a conversion: the scan ends here
        }
    }

    template <class Store>
    void done(const Conversion& cv, Store store) {
        converted_ = true;
        if (cv.suppress) return;
        store();
        ++assigned_;
    }

    // White space before a field; the end of input there is an input failure.
    bool skip_space() {
        if (rd_.skip_space()) return true;
        input_failure_ = true;
        return false;
    }

    // C's rule: -1 when the input ended before the first conversion completed.
    int finish() const { return (!converted_ && input_failure_) ? -1 : assigned_; }

    Interp& in_;
    Reader rd_;
    std::span<const Value> ptrs_;
    std::size_t used_ = 0;
    int assigned_ = 0;
    bool converted_ = false;
    bool input_failure_ = false;
    bool set_[256] = {};
};

}  // namespace

int scan(Interp& in, ScanSource& source, std::string_view format, std::span<const Value> pointers) {
    Scanner s(in, source, pointers);
    return s.run(format);
}

}  // namespace tarnwick::kernelc::library
