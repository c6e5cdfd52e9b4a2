#include "front/if_expression.h"

#include <limits>

#include "front/lex.h"

namespace tarnwick::kernelc::front {

namespace {

constexpr int kErrorIf = 70;
constexpr int kErrorTooDeep = 19;
constexpr int kMaxDepth = 64;  // parentheses and unary operators

// Arithmetic that wraps like the machine instead of overflowing.
std::int64_t wrap(std::uint64_t v) { return static_cast<std::int64_t>(v); }
// Unsigned arithmetic wraps by definition, where signed overflow would be undefined.
std::uint64_t bits(std::int64_t v) { return static_cast<std::uint64_t>(v); }

class Evaluator {
public:
    Evaluator(std::string_view text, Position at) : text_(text), at_(at) {}

    std::int64_t run() {
        const std::int64_t v = logical_or();
        skip_blanks();
        if (i_ != text_.size()) fail();
        return v;
    }

private:
    [[noreturn]] void fail() const { raise_error(kErrorIf, at_); }

    void skip_blanks() {
        while (i_ < text_.size() && (lex::is_blank(text_[i_]) || text_[i_] == '\n')) ++i_;
    }
    // Takes operator `op` if it comes next and is not the start of a longer
    // one listed in `not_followed_by`.
    bool take(std::string_view op, std::string_view not_followed_by = {}) {
        skip_blanks();
        if (text_.substr(i_, op.size()) != op) return false;
        const std::size_t after = i_ + op.size();
        if (after < text_.size() && not_followed_by.find(text_[after]) != std::string_view::npos) return false;
        i_ = after;
        return true;
    }

    struct Nest {
        explicit Nest(Evaluator& e) : e_(e) {
            if (++e_.depth_ > kMaxDepth) raise_error(kErrorTooDeep, e_.at_);
        }
        ~Nest() { --e_.depth_; }
        Evaluator& e_;
    };

    std::int64_t logical_or() {
        Nest nest(*this);
        std::int64_t v = logical_and();
        while (take("||")) {
            const std::int64_t r = logical_and();
            v = (v != 0 || r != 0) ? 1 : 0;
        }
        return v;
    }
    std::int64_t logical_and() {
        std::int64_t v = bit_or();
        while (take("&&")) {
            const std::int64_t r = bit_or();
            v = (v != 0 && r != 0) ? 1 : 0;
        }
        return v;
    }
    std::int64_t bit_or() {
        std::int64_t v = bit_xor();
        while (take("|", "|")) v |= bit_xor();
        return v;
    }
    std::int64_t bit_xor() {
        std::int64_t v = bit_and();
        while (take("^")) v ^= bit_and();
        return v;
    }
    std::int64_t bit_and() {
        std::int64_t v = equality();
        while (take("&", "&")) v &= equality();
        return v;
    }
    std::int64_t equality() {
        std::int64_t v = relational();
        for (;;) {
            if (take("==")) {
                v = v == relational();
            } else if (take("!=")) {
                v = v != relational();
            } else {
                return v;
            }
        }
    }
    std::int64_t relational() {
        std::int64_t v = shift();
        for (;;) {
            if (take("<=")) {
                v = v <= shift();
            } else if (take(">=")) {
                v = v >= shift();
            } else if (take("<", "<")) {
                v = v < shift();
            } else if (take(">", ">")) {
                v = v > shift();
            } else {
                return v;
            }
        }
    }
    std::int64_t shift() {
        std::int64_t v = additive();
        for (;;) {
            if (take("<<")) {
                v = wrap(bits(v) << (additive() & 63));
            } else if (take(">>")) {
                v >>= (additive() & 63);
            } else {
                return v;
            }
        }
    }
    std::int64_t additive() {
        std::int64_t v = multiplicative();
        for (;;) {
            if (take("+")) {
                v = wrap(bits(v) + bits(multiplicative()));
            } else if (take("-")) {
                v = wrap(bits(v) - bits(multiplicative()));
            } else {
                return v;
            }
        }
    }
    std::int64_t multiplicative() {
        std::int64_t v = unary();
        for (;;) {
            if (take("*")) {
                v = wrap(bits(v) * bits(unary()));
            } else if (take("/")) {
                const std::int64_t d = unary();
                if (d == 0) fail();
                v = (d == -1) ? wrap(0 - bits(v)) : v / d;
            } else if (take("%")) {
                const std::int64_t d = unary();
                if (d == 0) fail();
                v = (d == -1) ? 0 : v % d;
            } else {
                return v;
            }
        }
    }
    std::int64_t unary() {
        Nest nest(*this);
        if (take("!", "=")) return unary() == 0 ? 1 : 0;
        if (take("~")) return ~unary();
        if (take("-")) return wrap(0 - bits(unary()));
        if (take("+")) return unary();
        return primary();
    }
    std::int64_t primary() {
        skip_blanks();
        if (i_ >= text_.size()) fail();
        const char c = text_[i_];
        if (c == '(') {
            ++i_;
            const std::int64_t v = logical_or();
            if (!take(")")) fail();
            return v;
        }
        if (lex::is_digit(c) || (c == '.' && i_ + 1 < text_.size() && lex::is_digit(text_[i_ + 1]))) return number();
        if (c == '\'') return character();
        if (lex::is_ident_start(c)) {
            const std::size_t n = lex::ident_length(text_, i_);
            const std::string_view name = text_.substr(i_, n);
            i_ += n;
            if (name == "defined") pass_operand();
            return 0;
        }
        fail();
    }
    // The operand of "defined": a name, or a name in parentheses.
    void pass_operand() {
        skip_blanks();
        if (i_ < text_.size() && text_[i_] == '(') {
            ++i_;
            skip_blanks();
            i_ += lex::ident_length(text_, i_);
            if (!take(")")) fail();
        } else {
            i_ += lex::ident_length(text_, i_);
        }
    }
    std::int64_t number() {
        std::size_t end = i_;
        while (end < text_.size() && (lex::is_word(text_[end]) || text_[end] == '.')) ++end;
        const lex::Number n = lex::scan_number(text_.substr(0, end), i_);
        if (n.length != end - i_) fail();
        i_ = end;
        switch (n.kind) {
            case lex::NumberKind::int32:
            case lex::NumberKind::long32:
            case lex::NumberKind::int64: return n.value;
            default: fail();
        }
    }
    std::int64_t character() {
        ++i_;
        if (i_ >= text_.size() || text_[i_] == '\'') fail();
        const lex::Char ch = lex::scan_char(text_, i_);
        i_ += ch.length;
        if (i_ >= text_.size() || text_[i_] != '\'') fail();
        ++i_;
        return static_cast<std::int8_t>(ch.value);  // char is signed
    }

    std::string_view text_;
    Position at_;
    std::size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

std::int64_t evaluate_if_expression(std::string_view text, Position at) { return Evaluator(text, at).run(); }

}  // namespace tarnwick::kernelc::front
