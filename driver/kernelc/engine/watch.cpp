// Debugger watch expressions: evaluated where the program stands (between
// two statements, or in the pause loop) and described as text with their
// type and value.  The run's cursor, value stack and statement state are
// left as they were; an error in the expression ends only the watch.
#include <cstdio>

#include "engine/format.h"
#include "engine/interp.h"
#include "front/tokeniser.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {

constexpr const char* kTypeNames[] = {"void", "char", "int", "long", "__int64", "float", "struct", "union"};
// A string's text stops growing at this length (its closing quote follows).
constexpr std::size_t kStringReplyLimit = 122;
// Array listings stop here; the client cuts replies to its own space anyway.
constexpr std::size_t kListingLimit = 512;

bool named_through_operators(std::string_view text) { return text.find_first_of("*[+-") != std::string_view::npos; }

}  // namespace

// Tokenises the expression, with a ";" after it, into the watch room;
// returns where its tokens start.
std::uint32_t Interp::watch_tokens(std::string_view expression) {
    std::string text(expression);
    text += ";";
    std::span<std::uint8_t> room(tokens_.data() + watch_space_, kWatchSpace);
    std::fill(room.begin(), room.end(), 0);
    const Position where = front_.position;
    front::tokenise(front_, room, text, front::TokeniseMode::fragment);
    front_.position = where;
    // Names the watch made known for the first time.
    if (global_by_id_.size() < front_.identifiers.size() + 2) {
        global_by_id_.resize(front_.identifiers.size() + 2, 0);
        builtin_by_id_.resize(front_.identifiers.size() + 2, 0);
    }
    // Brackets of the expression are paired like the program's.
    const std::uint32_t begin = watch_space_;
    std::vector<std::uint32_t> open;
    std::uint32_t at = begin;
    for (; tokens_[at] != tok::kEnd; at += tsize(at)) {
        const std::uint8_t c = tokens_[at];
        match_[at] = 0;
        if (c == '(' || c == '[') {
            open.push_back(at);
        } else if (c == ')' || c == ']') {
            if (open.empty() || tokens_[open.back()] != (c == ')' ? '(' : '[')) fail(16);
            match_[open.back()] = at;
            match_[at] = open.back();
            open.pop_back();
        } else if (c == '{' || c == '}') {
            fail(17);
        }
    }
    if (!open.empty()) fail(16);
    bind_watch(begin, at, pc_);
    return begin;
}

// The variable named `id` that a statement at `at` sees: the innermost
// local name whose block holds it, else the file-level one; -1 for none.
std::int32_t Interp::visible_var(std::int32_t id, std::uint32_t at) const {
    std::int32_t best = -1;
    for (std::size_t i = 0; i < vars_.size(); ++i) {
        const Var& v = vars_[i];
        if (v.id != id || v.scope_open == 0 || v.scope_open > at || at > v.scope_close) continue;
        if (best < 0 || v.scope_open >= vars_[std::size_t(best)].scope_open) best = std::int32_t(i);
    }
    if (best >= 0) return best;
    if (id >= 0 && std::size_t(id) < global_by_id_.size() && global_by_id_[std::size_t(id)] > 0)
        return global_by_id_[std::size_t(id)] - 1;
    return -1;
}

// Names of the expression become 'D' tokens of what the program sees at
// `at`, as the binder does for program text; member names stay names.
void Interp::bind_watch(std::uint32_t begin, std::uint32_t end, std::uint32_t at) {
    std::uint8_t prev = '(';
    for (std::uint32_t a = begin; a < end; a += tsize(a)) {
        const std::uint8_t c = tokens_[a];
        if (c == tok::kIdent && prev != '.' && prev != tok::kArrow) {
            const std::int32_t v = visible_var(front::get_i32(&tokens_[a + 1]), at);
            if (v >= 0) {
                tokens_[a] = tok::kBound;
                front::put_i32(&tokens_[a + 1], v);
            }
        }
        if (!skippable(c)) prev = c;
    }
}

std::string Interp::watch(std::string_view expression) {
    // The state a unary expression can change, kept for the run.
    const RunState saved = save_run_state();
    std::string reply;
    try {
        const_mode_ = false;
        flow_ = Flow::normal;
        pc_ = watch_tokens(expression);
        // The variable the expression names: its first name that is one.
        std::int32_t named = -1;
        for (std::uint32_t a = pc_; tokens_[a] != tok::kEnd && named < 0; a += tsize(a)) {
            if (tokens_[a] != tok::kBound) continue;
            const std::int32_t v = front::get_i32(&tokens_[a + 1]);
            const Var::Kind k = vars_[std::size_t(v)].kind;
            if (k == Var::global || k == Var::local || k == Var::param || k == Var::static_local) named = v;
        }
        unary();
        if (sp_ != saved.sp + 1) fail(17);
        reply = describe(expression, named, top());
    } catch (const KcError&) {
        reply = std::string(expression) + " ??";
    } catch (const LongJump&) {
        reply = std::string(expression) + " ??";
    } catch (...) {
        restore_run_state(saved);  // exit() or a stop inside the expression ends the run
        throw;
    }
    restore_run_state(saved);
    return reply;
}

std::vector<std::string> Interp::include_files() const {
    std::vector<std::string> names;
    for (std::size_t i = 1; i <= front_.includes.size(); ++i) names.emplace_back(front_.includes.name(int(i)));
    return names;
}

// The reply text for the value v of `expression`.
std::string Interp::describe(std::string_view expression, std::int32_t named, const Value& v) {
    const Var* var = named >= 0 ? &vars_[std::size_t(named)] : nullptr;
    const bool plain_name = !named_through_operators(expression);
    std::string out = kTypeNames[v.type.base & 7];
    out += ' ';
    if ((v.type.base == kStruct || v.type.base == kUnion) && v.type.tag != 0) {
        const std::string_view tag = front_.identifiers.name(tags_[v.type.tag - 1u].id);
        if (!tag.empty()) {
            out += tag;
            out += ' ';
        }
    }
    // A function pointer shows as (*name)(); another pointer with a star per
    // level, unless the expression itself dereferences or indexes it.
    const bool function_pointer = var && var->type.func && v.lvalue;
    if (function_pointer) {
        out += plain_name ? "(*" : "(";
    } else if (var && var->type.ind > var->type.ndim && plain_name) {
        out.append(var->type.ind, '*');
    }
    out += expression;
    if (var && var->type.is_array() && plain_name)
        for (int d = 0; d < var->type.ndim; ++d) out += "[" + std::to_string(var->type.dims[std::size_t(d)]) + "]";
    if (v.type.func) {
        if (function_pointer) out += ')';
        return out + "()";
    }
    if (v.type.is_aggregate()) return out;
    if (var && var->type.is_array() && plain_name && v.lvalue) {
        // The elements one by one.
        Type elem = var->type;
        elem.ndim = 0;
        const std::uint32_t size = elem.size();
        const std::uint32_t count = var->type.array_count();
        out += "={";
        for (std::uint32_t i = 0; i < count && out.size() < kListingLimit; ++i) {
            Value e;
            e.type = elem;
            e.addr = v.addr + i * size;
            e.lvalue = true;
            if (elem.is_aggregate()) {
                out += i ? ", {...}" : "{...}";
                continue;
            }
            load(e);
            if (i) out += ", ";
            out += scalar_text(e);
        }
        return out + "}";
    }
    Value r = v;
    rvalue(r);
    const bool pointer = ptrlike(r.type);
    out += pointer && mem_.readable(std::uint32_t(r.bits), 1) ? "->" : "=";
    if (pointer && !r.type.points_to_array && r.type.ind == 1 && r.type.base == kChar)
        return out + string_text(std::uint32_t(r.bits));
    return out + scalar_text(r);
}

// One value as C would print it: pointers in hexadecimal, characters as
// themselves when printable.
std::string Interp::scalar_text(const Value& v) {
    char buf[64];
    if (ptrlike(v.type) || v.type.func) {
        std::snprintf(buf, sizeof buf, "%08X", std::uint32_t(v.bits));
        return buf;
    }
    switch (v.type.base) {
        case kChar: {
            const int c = std::int8_t(std::uint8_t(v.bits));
            if (c >= 32 && c <= 126)
                std::snprintf(buf, sizeof buf, "'%c'", c);
            else
                std::snprintf(buf, sizeof buf, "%d (0x%02x)", c, unsigned(c) & 0xFF);
            return buf;
        }
        case kInt: return std::to_string(std::int32_t(std::uint32_t(v.bits)));
        case kLong: return std::to_string(std::int32_t(std::uint32_t(v.bits)));
        case kInt64: return std::to_string(std::int64_t(v.bits));
        case kDouble: return format_printf(*this, "%g", std::span<const Value>(&v, 1));
        default: return "";
    }
}

// The string a char pointer designates, quoted, with escapes; every byte is
// tested before it is read (error 89).
std::string Interp::string_text(std::uint32_t addr) const {
    std::string out = "\"";
    for (std::uint32_t i = 0; out.size() < kStringReplyLimit; ++i) {
        const std::uint8_t c = *read_range(addr + i, 1);
        if (c == 0) break;
        switch (c) {
            case 8: out += "\\b"; break;
            case 9: out += "\\t"; break;
            case 10: out += "\\n"; break;
            case 12: out += "\\f"; break;
            case 13: out += "\\r"; break;
            default:
                if (c >= 32 && c <= 126) {
                    out += char(c);
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                }
        }
    }
    return out + "\"";
}

}  // namespace tarnwick::kernelc
