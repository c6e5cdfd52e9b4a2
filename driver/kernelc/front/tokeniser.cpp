#include "front/tokeniser.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "front/lex.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc::front {

namespace {

constexpr int kErrorLexical = 10;
constexpr int kErrorOutsideFunction = 11;
// Raised for an output buffer that is too small, for a stream past its limit and for a string
// literal that is too long.
constexpr int kErrorTooBig = 99;

struct Keyword {
    std::string_view text;
    std::uint8_t code;
};
// Sorted by text, so that keywords of one first character stand together.
constexpr std::array<Keyword, 30> kKeywords{{
    {"__int64", tok::kInt64},
    {"auto", tok::kAuto},
    {"break", tok::kBreak},
    {"case", tok::kCase},
    {"char", tok::kChar},
    {"const", tok::kConst},
    {"continue", tok::kContinue},
    {"default", tok::kDefault},
    {"do", tok::kDo},
    {"double", tok::kDouble},
    {"else", tok::kElse},
    {"enum", tok::kEnum},
    {"extern", tok::kExtern},
    {"float", tok::kFloat},
    {"for", tok::kFor},
    {"goto", tok::kGoto},
    {"if", tok::kIf},
    {"int", tok::kInt},
    {"long", tok::kLong},
    {"register", tok::kRegister},
    {"return", tok::kReturn},
    {"sizeof", tok::kSizeof},
    {"static", tok::kStatic},
    {"struct", tok::kStruct},
    {"switch", tok::kSwitch},
    {"typedef", tok::kTypedef},
    {"union", tok::kUnion},
    {"void", tok::kVoid},
    {"volatile", tok::kVolatile},
    {"while", tok::kWhile},
}};

// Keywords grouped by first character, so that most identifiers are told
// apart from keywords after one comparison of lengths.
struct KeywordIndex {
    std::array<std::uint8_t, 128> first{};  // index of the first keyword with this first character
    std::array<std::uint8_t, 128> count{};
    constexpr KeywordIndex() {
        for (std::size_t i = 0; i < kKeywords.size(); ++i) {
            const auto c = static_cast<std::size_t>(kKeywords[i].text[0]);
            if (count[c]++ == 0) first[c] = static_cast<std::uint8_t>(i);
        }
    }
};
constexpr KeywordIndex kKeywordIndex;

std::optional<std::uint8_t> keyword_code(std::string_view word) {
    const auto c = static_cast<unsigned char>(word[0]);
    if (c >= 128) return std::nullopt;
    const std::size_t begin = kKeywordIndex.first[c];
    for (std::size_t i = begin; i < begin + kKeywordIndex.count[c]; ++i) {
        if (kKeywords[i].text.size() == word.size() && kKeywords[i].text == word) return kKeywords[i].code;
    }
    return std::nullopt;
}

// The operator formed by two characters, if any.
std::optional<std::uint8_t> two_char_code(char a, char b) {
    switch (a) {
        case '!':
            if (b == '=') return tok::kNotEqual;
            break;
        case '&':
            if (b == '&') return tok::kAndAnd;
            break;
        case '+':
            if (b == '+') return tok::kPlusPlus;
            break;
        case '-':
            if (b == '-') return tok::kMinusMinus;
            if (b == '>') return tok::kArrow;
            break;
        case '<':
            if (b == '<') return tok::kShiftLeft;
            if (b == '=') return tok::kLessEqual;
            break;
        case '=':
            if (b == '=') return tok::kEqualEqual;
            break;
        case '>':
            if (b == '=') return tok::kGreaterEqual;
            if (b == '>') return tok::kShiftRight;
            break;
        case '|':
            if (b == '|') return tok::kOrOr;
            break;
        default: break;
    }
    return std::nullopt;
}

// Characters that are tokens of their own, and those of them that have an
// assignment form.
struct CharClasses {
    std::array<bool, 256> single{};
    std::array<bool, 256> assign{};
    constexpr CharClasses() {
        for (char c : std::string_view("(),:;<>?[]{}!~.=+-*/%&|^")) single[static_cast<unsigned char>(c)] = true;
        for (char c : std::string_view("+-*/%&|^")) assign[static_cast<unsigned char>(c)] = true;
    }
};
constexpr CharClasses kCharClasses;
constexpr bool is_single(char c) { return kCharClasses.single[static_cast<unsigned char>(c)]; }
constexpr bool takes_assign_form(char c) { return kCharClasses.assign[static_cast<unsigned char>(c)]; }

// Tokens after which a name followed by ":" starts a statement (and so is a
// label) rather than being an operand of "?:" or a case value.
constexpr bool starts_statement_after(std::uint8_t code) {
    switch (code) {
        case ';':
        case '{':
        case '}':
        case ':':
        case ')':
        case tok::kElse:
        case tok::kDo:
        case tok::kLabel: return true;
        default: return false;
    }
}

class Tokeniser {
public:
    Tokeniser(FrontContext& ctx, std::span<std::uint8_t> out, std::string_view text, TokeniseMode mode)
        : ctx_(ctx), out_(out), text_(text), mode_(mode) {}

    std::size_t run() {
        if (out_.size() < 2) raise_error(kErrorTooBig, ctx_.position);
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\0') break;
            if (c == '\n') {
                position_marker();
                continue;
            }
            if (lex::is_blank(c)) {
                ++i_;
                continue;
            }
            if (used_ > kTokenStreamLimit) raise_error(kErrorTooBig, ctx_.position);
            token(c);
        }
        std::uint8_t* p = room(0);  // the terminator's room is always kept
        p[0] = tok::kEnd;
        p[1] = 0;
        used_ += 2;
        return used_;
    }

private:
    // Space for a token of `size` bytes, keeping two bytes for 'Z' 0.
    std::uint8_t* room(std::size_t size) {
        if (used_ + size + 2 > out_.size()) raise_error(kErrorTooBig, ctx_.position);
        return out_.data() + used_;
    }

    void put(std::uint8_t code) {
        std::uint8_t* p = room(1);
        p[0] = code;
        used_ += 1;
        note(code);
    }
    void put_i32(std::uint8_t code, std::int32_t v) {
        std::uint8_t* p = room(5);
        p[0] = code;
        front::put_i32(p + 1, v);
        used_ += 5;
        note(code);
    }
    void put_i64(std::uint8_t code, std::uint64_t v) {
        std::uint8_t* p = room(9);
        p[0] = code;
        put_u64(p + 1, v);
        used_ += 9;
        note(code);
    }

    // Keeps what the label rule needs: the last significant code and the
    // number of "?" and case still waiting for their ":".
    void note(std::uint8_t code) {
        switch (code) {
            case '?':
            case tok::kCase: ++pending_colons_; break;
            case ':':
                if (pending_colons_ > 0) --pending_colons_;
                break;
            case ';':
            case '{':
            case '}': pending_colons_ = 0; break;
            default: break;
        }
        previous_ = code;
    }

    // "\n/*<file>:<line>*/" -> '#'; a newline without that text is a blank.
    void position_marker() {
        const auto marker = marker_at(i_);
        ++i_;
        if (!marker) return;
        i_ = marker->end;
        put_marker(marker->position);
    }

    // The position text after the newline at j: where it ends and the
    // position it names.
    struct Marker {
        std::size_t end;
        Position position;
    };
    std::optional<Marker> marker_at(std::size_t j) const {
        ++j;
        if (text_.substr(j, 2) != "/*") return std::nullopt;
        j += 2;
        const auto number = [&](std::int64_t limit) -> std::optional<std::int64_t> {
            std::int64_t v = 0;
            const std::size_t first = j;
            while (j < text_.size() && lex::is_digit(text_[j]) && v <= limit) v = v * 10 + (text_[j++] - '0');
            if (j == first || v > limit) return std::nullopt;
            return v;
        };
        const auto file = number(255);
        if (!file || j >= text_.size() || text_[j] != ':') return std::nullopt;
        ++j;
        const auto line = number(0x7fffffff);
        if (!line || text_.substr(j, 2) != "*/") return std::nullopt;
        return Marker{j + 2, Position{static_cast<int>(*file), static_cast<int>(*line)}};
    }

    void put_marker(Position at) {
        ctx_.position = at;
        std::uint8_t* p = room(6);
        p[0] = tok::kPosition;
        p[1] = static_cast<std::uint8_t>(at.file_index);
        front::put_i32(p + 2, static_cast<std::int32_t>(at.line));
        used_ += 6;
    }

    // The next character that is not blank, from `j` on; with `markers` also
    // passing over position texts (a name and its "(" on different lines).
    char peek(std::size_t j, bool markers) const {
        while (j < text_.size()) {
            const char c = text_[j];
            if (lex::is_blank(c)) {
                ++j;
            } else if (c == '\n' && markers) {
                ++j;
                if (text_.substr(j, 2) == "/*") {
                    const std::size_t end = text_.find("*/", j + 2);
                    if (end == std::string_view::npos) return '\0';
                    j = end + 2;
                }
            } else {
                return c;
            }
        }
        return '\0';
    }

    void token(char c) {
        const char next = i_ + 1 < text_.size() ? text_[i_ + 1] : '\0';
        if (const auto two = two_char_code(c, next)) {
            i_ += 2;
            if ((*two == tok::kShiftLeft || *two == tok::kShiftRight) && i_ < text_.size() && text_[i_] == '=') {
                ++i_;
                put(tok::assign_form(*two));
            } else {
                put(*two);
            }
            return;
        }
        if (c == '"') return string_literal();
        if (c == '\'') return char_constant();
        if (c == '.') {
            if (next == '.' && i_ + 2 < text_.size() && text_[i_ + 2] == '.') {
                i_ += 3;
                return put(tok::kEllipsis);
            }
            if (lex::is_digit(next)) return number();
            ++i_;
            return put('.');
        }
        if (lex::is_digit(c)) return number();
        if (lex::is_ident_start(c)) return identifier();
        if (c == '{') {
            ++depth_;
        } else if (c == '}') {
            if (depth_ > 0) --depth_;
        }
        if (is_single(c)) {
            ++i_;
            if (takes_assign_form(c) && next == '=') {
                ++i_;
                return put(tok::assign_form(static_cast<std::uint8_t>(c)));
            }
            return put(static_cast<std::uint8_t>(c));
        }
        raise_error(kErrorLexical, ctx_.position);
    }

    // One string token for a literal and the literals that follow it with
    // only blanks and line breaks between ("con" "cat" is "concat").
    void string_literal() {
        std::string chars;
        std::optional<Position> moved;  // the line the last joined literal stands on
        for (;;) {
            std::size_t j = i_ + 1;
            while (j < text_.size() && text_[j] != '"' && text_[j] != '\n' && text_[j] != '\0') {
                const lex::Char ch = lex::scan_char(text_, j);
                chars.push_back(static_cast<char>(ch.value));
                j += ch.length;
            }
            if (j < text_.size() && text_[j] == '"') ++j;
            i_ = j;
            std::optional<Position> at;
            while (j < text_.size() && (lex::is_blank(text_[j]) || text_[j] == '\n')) {
                const auto marker = text_[j] == '\n' ? marker_at(j) : std::nullopt;
                if (marker) at = marker->position;
                j = marker ? marker->end : j + 1;
            }
            if (j >= text_.size() || text_[j] != '"') break;
            i_ = j;
            if (at) moved = at;
        }
        if (chars.size() > tok::kMaxStringLength) raise_error(kErrorTooBig, ctx_.position);
        const std::size_t size = chars.size() + 3;
        std::uint8_t* p = room(size);
        p[0] = tok::kString;
        p[1] = static_cast<std::uint8_t>(chars.size() + 2);
        std::copy(chars.begin(), chars.end(), p + 2);
        p[size - 1] = 0;
        used_ += size;
        note(tok::kString);
        if (moved) put_marker(*moved);
    }

    void char_constant() {
        std::size_t j = i_ + 1;
        const auto ends_here = [&](std::size_t k) { return k >= text_.size() || text_[k] == '\n' || text_[k] == '\0'; };
        if (ends_here(j) || text_[j] == '\'') raise_error(kErrorLexical, ctx_.position);
        const lex::Char ch = lex::scan_char(text_, j);
        j += ch.length;
        // Further characters up to the closing quote are passed over.
        while (!ends_here(j) && text_[j] != '\'') j += text_[j] == '\\' && !ends_here(j + 1) ? 2 : 1;
        if (ends_here(j)) raise_error(kErrorLexical, ctx_.position);
        i_ = j + 1;
        std::uint8_t* p = room(2);
        p[0] = tok::kCharConst;
        p[1] = ch.value;
        used_ += 2;
        note(tok::kCharConst);
    }

    void number() {
        const lex::Number n = lex::scan_number(text_, i_);
        i_ += std::max<std::size_t>(n.length, 1);
        switch (n.kind) {
            case lex::NumberKind::int32: return put_i32(tok::kIntConst, static_cast<std::int32_t>(n.value));
            case lex::NumberKind::long32: return put_i32(tok::kLongConst, static_cast<std::int32_t>(n.value));
            case lex::NumberKind::int64: return put_i64(tok::kInt64Const, static_cast<std::uint64_t>(n.value));
            case lex::NumberKind::float64: return put_i64(tok::kFloatConst, n.bits);
            case lex::NumberKind::invalid: break;
        }
        raise_error(kErrorLexical, ctx_.position);
    }

    void identifier() {
        const std::size_t length = lex::ident_length(text_, i_);
        const std::string_view word = text_.substr(i_, length);
        i_ += length;
        if (const auto code = keyword_code(word)) return put(*code);

        const bool program = mode_ == TokeniseMode::program;
        if (program && peek(i_, false) == ':' && pending_colons_ == 0 && starts_statement_after(previous_)) {
            return label(word);
        }
        const std::int32_t number = ctx_.identifiers.intern(word, ctx_.position);
        const bool call_at_file_level = program && depth_ == 0 && peek(i_, true) == '(';
        if (const auto index = ctx_.functions.find(number)) {
            // A definition after its prototype is the current function too.
            if (call_at_file_level) current_function_ = *index;
            return put_i32(tok::kFuncRef, *index);
        }
        if (!call_at_file_level) return put_i32(tok::kIdent, number);
        FunctionEntry entry;
        entry.identifier = number;
        entry.builtin = ctx_.builtin ? ctx_.builtin(word) : 0;
        entry.is_main = word == "main";
        current_function_ = ctx_.functions.add(entry, ctx_.position);
        put_i32(tok::kFuncDecl, number);
    }

    void label(std::string_view word) {
        if (depth_ == 0 || !current_function_) raise_error(kErrorOutsideFunction, ctx_.position);
        const std::int32_t number = ctx_.identifiers.intern(word, ctx_.position);
        while (text_[i_] != ':') ++i_;  // peek found it past blanks only
        ++i_;
        room(5);
        LabelEntry entry;
        entry.function = *current_function_;
        entry.identifier = number;
        entry.offset = static_cast<std::uint32_t>(used_ + 5);
        put_i32(tok::kLabel, ctx_.labels.add(entry, ctx_.position));
    }

    FrontContext& ctx_;
    std::span<std::uint8_t> out_;
    std::string_view text_;
    TokeniseMode mode_;
    std::size_t i_ = 0;
    std::size_t used_ = 0;
    int depth_ = 0;
    std::optional<std::int32_t> current_function_;
    int pending_colons_ = 0;
    std::uint8_t previous_ = ';';
};

}  // namespace

std::size_t tokenise(FrontContext& ctx, std::span<std::uint8_t> out, std::string_view text, TokeniseMode mode) {
    return Tokeniser(ctx, out, text, mode).run();
}

}  // namespace tarnwick::kernelc::front
