#include "front/preprocessor.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "front/if_expression.h"
#include "front/lex.h"
#include "front/macro_table.h"
#include "front/pp_emitter.h"

namespace tarnwick::kernelc::front {

namespace {

constexpr int kErrorSyntax = 18;
constexpr int kErrorNestedTooDeeply = 33;
constexpr int kErrorDefine = 34;
constexpr int kErrorOutOfMemory = 35;
constexpr int kErrorComment = 54;
constexpr int kErrorDirective = 62;
constexpr int kErrorRedefinition = 63;
constexpr int kErrorEndif = 64;
constexpr int kErrorElse = 65;
constexpr int kErrorElif = 66;
constexpr int kErrorInclude = 67;
constexpr int kErrorOpenIf = 68;
constexpr int kErrorString = 69;
constexpr int kErrorMacroArguments = 71;

enum class Directive { define, else_, elif, endif, if_, ifdef, ifndef, include, undef };

// Sorted by name for binary search.
constexpr std::array<std::pair<std::string_view, Directive>, 9> kDirectives{{
    {"define", Directive::define},
    {"elif", Directive::elif},
    {"else", Directive::else_},
    {"endif", Directive::endif},
    {"if", Directive::if_},
    {"ifdef", Directive::ifdef},
    {"ifndef", Directive::ifndef},
    {"include", Directive::include},
    {"undef", Directive::undef},
}};

std::optional<Directive> find_directive(std::string_view name) {
    const auto it = std::lower_bound(kDirectives.begin(), kDirectives.end(), name,
                                     [](const auto& d, std::string_view n) { return d.first < n; });
    if (it == kDirectives.end() || it->first != name) return std::nullopt;
    return it->second;
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && lex::is_blank(s[i])) ++i;
    return i;
}

std::string_view trim(std::string_view s) {
    const std::size_t first = skip_blanks(s, 0);
    std::size_t last = s.size();
    while (last > first && lex::is_blank(s[last - 1])) --last;
    return s.substr(first, last - first);
}

// Index just past the literal whose opening quote is s[at], or npos when
// the text ends before the closing quote.
std::size_t literal_end(std::string_view s, std::size_t at) {
    const char quote = s[at];
    std::size_t k = at + 1;
    while (k < s.size() && s[k] != quote) k += (s[k] == '\\' && k + 1 < s.size()) ? 2 : 1;
    return k < s.size() ? k + 1 : std::string_view::npos;
}

// The lines of one source text (the text ends at a 0 byte).
class Source {
public:
    explicit Source(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}
    std::optional<std::string_view> next_line() {
        if (at_ >= text_.size()) return std::nullopt;
        const std::size_t end = text_.find('\n', at_);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = text_.substr(at_);
            at_ = text_.size();
        } else {
            line = text_.substr(at_, end - at_);
            at_ = end + 1;
        }
        return line;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

struct Cursor {
    std::string_view s;
    std::size_t i = 0;
};

// One #if / #ifdef / #ifndef group.
struct Group {
    bool parent_active;  // the text around the group is kept
    bool taken;          // one of its branches was kept already
    bool active;         // the current branch is kept
    bool else_seen;
};

class Preprocessor {
public:
    Preprocessor(FrontContext& ctx, const PreprocessLimits& limits)
        : ctx_(ctx), limits_(limits), emit_(out_, limits.output, &ctx.position, true) {}

    std::string run(std::string_view program) {
        process(program, 0);
        return std::move(out_);
    }

private:
    [[noreturn]] void fail(int number) const { raise_error(number, ctx_.position); }
    bool active() const { return groups_.empty() || groups_.back().active; }

    void process(std::string_view text, int file_index) {
        const Position outer = ctx_.position;
        ctx_.position = Position{file_index, 0};
        Source source(text);
        const std::size_t groups_at_entry = groups_.size();
        while (const auto line = source.next_line()) {
            ++ctx_.position.line;
            handle_line(*line, source);
        }
        // Each file closes the groups it opens.
        if (groups_.size() != groups_at_entry) fail(kErrorOpenIf);
        ctx_.position = outer;
    }

    void handle_line(std::string_view line, Source& source) {
        const std::size_t i = skip_blanks(line, 0);
        if (i < line.size() && line[i] == '#') return directive(line.substr(i + 1), source);
        if (!active()) return;
        emit_.new_line();
        Cursor cursor{line};
        copy(cursor, &source, 0, emit_);
    }

    void directive(std::string_view rest, Source& source) {
        std::size_t i = skip_blanks(rest, 0);
        std::size_t end = i;
        while (end < rest.size() && (lex::is_alpha(rest[end]) || lex::is_digit(rest[end]))) ++end;
        const std::string_view name = rest.substr(i, end - i);
        const std::string_view tail = rest.substr(end);
        if (name.empty()) return;
        const auto d = find_directive(name);
        if (!d) fail(kErrorDirective);
        switch (*d) {
            case Directive::if_: return if_group(clean_tail(tail, source));
            case Directive::ifdef: return ifdef_group(clean_tail(tail, source), true);
            case Directive::ifndef: return ifdef_group(clean_tail(tail, source), false);
            case Directive::elif: return elif_branch(clean_tail(tail, source));
            case Directive::else_: clean_tail(tail, source); return else_branch();
            case Directive::endif: clean_tail(tail, source); return end_group();
            default: break;
        }
        if (!active()) return;
        switch (*d) {
            case Directive::define: return define(tail, source);
            case Directive::undef: return undef(clean_tail(tail, source));
            case Directive::include: return include(tail, source);
            default: return;
        }
    }

    // The rest of a directive line without its comments; a comment that
    // does not end on the line runs on over the following lines.
    std::string clean_tail(std::string_view tail, Source& source) {
        std::string out;
        std::size_t i = 0;
        while (i < tail.size()) {
            const char c = tail[i];
            if (c == '"' || c == '\'') {
                const std::size_t k = std::min(literal_end(tail, i), tail.size());
                out.append(tail.substr(i, k - i));
                i = k;
            } else if (c == '/' && i + 1 < tail.size() && tail[i + 1] == '/') {
                break;
            } else if (c == '/' && i + 1 < tail.size() && tail[i + 1] == '*') {
                out.push_back(' ');
                const std::size_t close = tail.find("*/", i + 2);
                if (close != std::string_view::npos) {
                    i = close + 2;
                    continue;
                }
                for (;;) {
                    const auto line = source.next_line();
                    if (!line) fail(kErrorComment);
                    ++ctx_.position.line;
                    if (const std::size_t f = line->find("*/"); f != std::string_view::npos) {
                        tail = *line;
                        i = f + 2;
                        break;
                    }
                }
            } else {
                out.push_back(c);
                ++i;
            }
        }
        return out;
    }

    // ---- conditional groups ------------------------------------------------

    void if_group(const std::string& expression) {
        if (!active()) return groups_.push_back(Group{false, false, false, false});
        const bool keep = evaluate(expression) != 0;
        groups_.push_back(Group{true, keep, keep, false});
    }

    void ifdef_group(const std::string& tail, bool want_defined) {
        if (!active()) return groups_.push_back(Group{false, false, false, false});
        const std::size_t i = skip_blanks(tail, 0);
        const std::size_t n = lex::ident_length(tail, i);
        if (n == 0) fail(kErrorDirective);
        const bool keep = macros_.contains(std::string_view(tail).substr(i, n)) == want_defined;
        groups_.push_back(Group{true, keep, keep, false});
    }

    void elif_branch(const std::string& expression) {
        if (groups_.empty() || groups_.back().else_seen) fail(kErrorElif);
        Group& g = groups_.back();
        if (!g.parent_active) return;
        if (g.taken) {
            g.active = false;
            return;
        }
        g.active = g.taken = evaluate(expression) != 0;
    }

    void else_branch() {
        if (groups_.empty() || groups_.back().else_seen) fail(kErrorElse);
        Group& g = groups_.back();
        g.else_seen = true;
        if (!g.parent_active) return;
        g.active = !g.taken;
        g.taken = true;
    }

    void end_group() {
        if (groups_.empty()) fail(kErrorEndif);
        groups_.pop_back();
    }

    std::int64_t evaluate(std::string_view expression) {
        std::string expanded;
        PpEmitter e(expanded, limits_.output, &ctx_.position, false);
        e.new_line();
        Cursor cursor{expression};
        if_mode_ = true;
        copy(cursor, nullptr, 0, e);
        if_mode_ = false;
        return evaluate_if_expression(expanded, ctx_.position);
    }

    // ---- define, undef, include -------------------------------------------

    void define(std::string_view tail, Source& source) {
        std::size_t i = skip_blanks(tail, 0);
        const std::size_t n = lex::ident_length(tail, i);
        if (n == 0 || lex::is_digit(tail[i])) fail(kErrorDefine);
        const std::string name(tail.substr(i, n));
        i += n;
        if (macros_.contains(name)) fail(kErrorRedefinition);

        Macro macro;
        std::vector<std::string_view> params;
        if (i < tail.size() && tail[i] == '(') {
            macro.function_like = true;
            ++i;
            for (;;) {
                i = skip_blanks(tail, i);
                if (i >= tail.size()) fail(kErrorDefine);
                if (tail[i] == ')' && params.empty()) {
                    ++i;
                    break;
                }
                const std::size_t k = lex::ident_length(tail, i);
                if (k == 0 || lex::is_digit(tail[i])) fail(kErrorDefine);
                const std::string_view param = tail.substr(i, k);
                if (std::find(params.begin(), params.end(), param) != params.end()) fail(kErrorDefine);
                params.push_back(param);
                if (params.size() > static_cast<std::size_t>(MacroTable::kMaxParams)) fail(kErrorDefine);
                i = skip_blanks(tail, i + k);
                if (i >= tail.size()) fail(kErrorDefine);
                if (tail[i] == ',') {
                    ++i;
                } else if (tail[i] == ')') {
                    ++i;
                    break;
                } else {
                    fail(kErrorDefine);
                }
            }
        }

        // The body, with lines ending in a backslash continued.
        std::string body(tail.substr(i));
        for (;;) {
            while (!body.empty() && lex::is_blank(body.back())) body.pop_back();
            if (body.empty() || body.back() != '\\') break;
            body.pop_back();
            const auto next = source.next_line();
            if (!next) break;
            ++ctx_.position.line;
            body.push_back(' ');
            body.append(next->substr(skip_blanks(*next, 0)));
        }
        strip_body_comments(body);
        const std::string_view text = trim(body);
        if (text == name) return;  // defines nothing

        // Split the body into text and parameter references (never inside a
        // literal).
        std::string pending;
        const auto flush = [&] {
            if (!pending.empty()) macro.body.push_back(MacroPiece{std::move(pending), -1});
            pending.clear();
        };
        for (std::size_t j = 0; j < text.size();) {
            const char c = text[j];
            if (c == '"' || c == '\'') {
                const std::size_t k = std::min(literal_end(text, j), text.size());
                pending.append(text.substr(j, k - j));
                j = k;
            } else if (lex::is_ident_start(c)) {
                const std::size_t k = lex::ident_length(text, j);
                const std::string_view word = text.substr(j, k);
                const auto p = std::find(params.begin(), params.end(), word);
                if (p != params.end()) {
                    flush();
                    macro.body.push_back(MacroPiece{{}, static_cast<int>(p - params.begin())});
                } else {
                    pending.append(word);
                }
                j += k;
            } else if (lex::is_digit(c)) {
                std::size_t k = j;
                while (k < text.size() && (lex::is_word(text[k]) || text[k] == '.')) ++k;
                pending.append(text.substr(j, k - j));
                j = k;
            } else {
                pending.push_back(c);
                ++j;
            }
        }
        flush();
        macro.params = static_cast<int>(params.size());
        macros_.define(name, std::move(macro));
    }

    // A body ends where "//" starts; "/* */" comments become blanks.
    void strip_body_comments(std::string& body) const {
        for (std::size_t i = 0; i < body.size();) {
            const char c = body[i];
            if (c == '"' || c == '\'') {
                i = std::min(literal_end(body, i), body.size());
            } else if (c == '/' && i + 1 < body.size() && body[i + 1] == '/') {
                body.resize(i);
            } else if (c == '/' && i + 1 < body.size() && body[i + 1] == '*') {
                const std::size_t close = body.find("*/", i + 2);
                if (close == std::string::npos) fail(kErrorComment);
                std::fill(body.begin() + static_cast<std::ptrdiff_t>(i),
                          body.begin() + static_cast<std::ptrdiff_t>(close + 2), ' ');
                i = close + 2;
            } else {
                ++i;
            }
        }
    }

    void undef(const std::string& tail) {
        const std::size_t i = skip_blanks(tail, 0);
        macros_.undefine(std::string_view(tail).substr(i, lex::ident_length(tail, i)));
    }

    void include(std::string_view tail, Source& source) {
        const std::size_t i = skip_blanks(tail, 0);
        if (i >= tail.size() || (tail[i] != '"' && tail[i] != '<')) fail(kErrorDirective);
        const bool angle = tail[i] == '<';
        const char close = angle ? '>' : '"';
        std::size_t j = i + 1;
        while (j < tail.size() && (lex::is_alpha(tail[j]) || lex::is_digit(tail[j]) ||
                                   std::string_view(".$_\\").find(tail[j]) != std::string_view::npos)) {
            ++j;
        }
        if (j >= tail.size() || tail[j] != close || j == i + 1) fail(kErrorDirective);
        const std::string name(tail.substr(i + 1, j - i - 1));
        clean_tail(tail.substr(j + 1), source);

        if (ctx_.includes.contains(name)) return;  // every file is read once per run
        const int index = ctx_.includes.add(name, ctx_.position);
        std::optional<std::string> text;
        if (ctx_.reader != nullptr) text = ctx_.reader->read(include_path(name, angle));
        if (!text) fail(kErrorInclude);
        process(*text, index);
    }

    // ---- copying and macro expansion ---------------------------------------

    // Copies text through the emitter: blanks collapse, comments go, literals
    // stay as they are, names are macro-expanded.  With a source, a comment
    // may run on over the following source lines.
    void copy(Cursor& t, Source* source, int depth, PpEmitter& e) {
        while (t.i < t.s.size()) {
            const char c = t.s[t.i];
            const char next = t.i + 1 < t.s.size() ? t.s[t.i + 1] : '\0';
            if (lex::is_blank(c)) {
                e.blank();
                ++t.i;
            } else if (c == '/' && next == '/') {
                t.i = t.s.size();
            } else if (c == '/' && next == '*') {
                const std::size_t close = t.s.find("*/", t.i + 2);
                e.blank();
                if (close != std::string_view::npos) {
                    t.i = close + 2;
                    continue;
                }
                if (source == nullptr) fail(kErrorComment);
                for (;;) {
                    const auto line = source->next_line();
                    if (!line) fail(kErrorComment);
                    ++ctx_.position.line;
                    if (const std::size_t f = line->find("*/"); f != std::string_view::npos) {
                        t = Cursor{*line, f + 2};
                        break;
                    }
                }
                e.new_line();  // what follows the comment carries the line it stands on
            } else if (c == '"') {
                const std::size_t k = literal_end(t.s, t.i);
                if (k == std::string_view::npos) fail(kErrorString);
                e.put_literal(t.s.substr(t.i, k - t.i));
                t.i = k;
            } else if (c == '\'') {
                const std::size_t k = std::min(literal_end(t.s, t.i), t.s.size());
                e.put_literal(t.s.substr(t.i, k - t.i));
                t.i = k;
            } else if (lex::is_digit(c) || (c == '.' && lex::is_digit(next))) {
                std::size_t k = t.i + 1;
                while (k < t.s.size() && (lex::is_word(t.s[k]) || t.s[k] == '.')) ++k;
                e.put_literal(t.s.substr(t.i, k - t.i));
                t.i = k;
            } else if (lex::is_ident_start(c)) {
                const std::size_t n = lex::ident_length(t.s, t.i);
                const std::string_view name = t.s.substr(t.i, n);
                t.i += n;
                if (if_mode_ && name == "defined") {
                    copy_defined_operand(t, e);
                } else {
                    expand(name, t, depth, e);
                }
            } else {
                e.put(c);
                ++t.i;
            }
        }
    }

    // In #if, "defined" and its operand are kept unexpanded; the evaluator
    // gives them the value 0.
    void copy_defined_operand(Cursor& t, PpEmitter& e) {
        e.put_word("defined");
        std::size_t j = skip_blanks(t.s, t.i);
        const bool paren = j < t.s.size() && t.s[j] == '(';
        if (paren) {
            e.put('(');
            j = skip_blanks(t.s, j + 1);
        }
        const std::size_t n = lex::ident_length(t.s, j);
        e.blank();
        e.put_word(t.s.substr(j, n));
        j = skip_blanks(t.s, j + n);
        if (paren && j < t.s.size() && t.s[j] == ')') {
            e.put(')');
            ++j;
        }
        t.i = j;
    }

    void expand(std::string_view name, Cursor& t, int depth, PpEmitter& e) {
        if (!macros_.contains(name)) return e.put_word(name);
        if (depth >= limits_.expansion_depth) fail(kErrorNestedTooDeeply);
        std::string buffer(name);
        for (std::size_t round = 0, rounds = macros_.size(); round < rounds; ++round) {
            const Macro* macro = macros_.find(buffer);
            if (macro == nullptr) break;
            if (++steps_ > limits_.expansion_steps) fail(kErrorNestedTooDeeply);
            if (!macro->function_like) {
                buffer = render(*macro, {});
                continue;
            }
            const std::vector<std::string> args = arguments(*macro, t);
            const std::string text = render(*macro, args);
            e.blank();
            Cursor inner{text};
            copy(inner, nullptr, depth + 1, e);
            e.blank();
            return;
        }
        e.blank();
        if (!buffer.empty() && lex::is_ident_start(buffer[0]) && lex::ident_length(buffer, 0) == buffer.size()) {
            e.put_word(buffer);  // a name that is left (or a cycle of names that ran out)
        } else {
            Cursor inner{buffer};
            copy(inner, nullptr, depth + 1, e);
        }
        e.blank();
    }

    std::string render(const Macro& macro, const std::vector<std::string>& args) const {
        std::string text;
        for (const MacroPiece& piece : macro.body) {
            if (piece.param < 0) {
                text += piece.text;
            } else {
                // Blanks around an argument keep it from merging with its
                // neighbours; the emitter drops them where they are not needed.
                text += ' ';
                text += args[static_cast<std::size_t>(piece.param)];
                text += ' ';
            }
            if (text.size() > limits_.expansion) fail(kErrorOutOfMemory);
        }
        return text;
    }

    // The arguments of a function-like macro from "(" on: split at commas
    // outside parentheses and literals.
    std::vector<std::string> arguments(const Macro& macro, Cursor& t) const {
        std::size_t j = skip_blanks(t.s, t.i);
        if (j >= t.s.size() || t.s[j] != '(') fail(kErrorSyntax);
        ++j;
        std::vector<std::string> args;
        std::string current;
        int nesting = 0;
        for (;;) {
            if (j >= t.s.size()) fail(kErrorSyntax);
            const char c = t.s[j];
            if (c == '"' || c == '\'') {
                const std::size_t k = std::min(literal_end(t.s, j), t.s.size());
                current.append(t.s.substr(j, k - j));
                j = k;
            } else if (c == ')' && nesting == 0) {
                args.emplace_back(trim(current));
                ++j;
                break;
            } else if (c == ',' && nesting == 0) {
                args.emplace_back(trim(current));
                current.clear();
                ++j;
            } else {
                if (c == '(') ++nesting;
                if (c == ')') --nesting;
                current.push_back(c);
                ++j;
            }
            if (current.size() > limits_.argument) fail(kErrorOutOfMemory);
        }
        t.i = j;
        if (macro.params == 0 && args.size() == 1 && args[0].empty()) args.clear();
        if (args.size() != static_cast<std::size_t>(macro.params)) fail(kErrorMacroArguments);
        return args;
    }

    FrontContext& ctx_;
    const PreprocessLimits& limits_;
    std::string out_;
    PpEmitter emit_;
    MacroTable macros_;
    std::vector<Group> groups_;
    std::size_t steps_ = 0;
    bool if_mode_ = false;
};

}  // namespace

std::string preprocess(FrontContext& ctx, std::string_view program, const PreprocessLimits& limits) {
    return Preprocessor(ctx, limits).run(program);
}

}  // namespace tarnwick::kernelc::front
