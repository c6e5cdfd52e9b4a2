// The binding pass's initializers: element counts for arrays declared with
// an empty first dimension, and running an initializer into its object
// (brace lists, strings into char arrays, structure copies).
#include <algorithm>
#include <cstring>

#include "engine/interp.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {

// Scalars in one element of the outermost dimension.
std::uint32_t inner_count(const Type& t) {
    std::uint32_t n = 1;
    for (int i = 1; i < t.ndim; ++i) n *= t.dims[std::size_t(i)];
    return n;
}

// Elements of an array whose first dimension the initializer gives: the
// brace list's entries, or for a flat list of an array of arrays, the
// entries divided among the inner arrays (inner = their element count).
std::uint32_t count_initializer(const std::vector<std::uint8_t>& t, std::uint32_t at, std::uint32_t inner) {
    // Leading markers are passed over by the caller's peek; look for the
    // first significant byte here.
    auto sig = [&](std::uint32_t a) {
        for (;;) {
            std::uint8_t c = t[a];
            if (c == tok::kPosition)
                a += 6;
            else if (c == ' ' || c == '5' || c == '6' || c == '7')
                a += 1;
            else if (c == tok::kLabel)
                a += 5;
            else
                return a;
        }
    };
    at = sig(at);
    if (t[at] == tok::kString) return std::uint32_t(t[at + 1]) - 2 + 1;
    if (t[at] != '{') return 1;
    std::uint32_t n = 0;
    bool any = false;
    int depth = 0;
    const bool flat = inner > 1 && t[sig(at + 1)] != '{' && t[sig(at + 1)] != tok::kString;
    for (std::uint32_t a = at + 1;;) {
        a = sig(a);
        std::uint8_t c = t[a];
        if (c == tok::kEnd) break;
        if (depth == 0 && c == '}') break;
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (depth == 0 && c == ',') {
            ++n;
            any = false;
        } else {
            any = true;
        }
        a += c == tok::kString ? std::uint32_t(t[a + 1]) + 1 : 1 + std::uint32_t(front::fixed_operand_size(c));
    }
    n += any ? 1 : 0;
    return flat ? (n + inner - 1) / inner : n;
}

}  // namespace

std::uint32_t Interp::initializer_count(std::uint32_t at, const Type& t) const {
    return count_initializer(tokens_, at, inner_count(t));
}

void Interp::skip_initializer() {
    for (;;) {
        std::uint8_t c = peek();
        if (c == ',' || c == ';' || c == tok::kEnd) return;
        if (c == ')' || c == ']' || c == '}') fail(c == '}' ? 26 : 38);
        if (c == '(' || c == '[' || c == '{') pc_ = match(pc_);
        advance();
    }
}

void Interp::run_initializer(std::int32_t var, std::uint32_t addr) {
    const Type t = vars_[std::size_t(var)].type;
    if (t.is_array() || t.is_aggregate()) std::memset(write_range(addr, t.size()), 0, t.size());
    init_object(t, addr, true);
}

void Interp::init_scalar(const Type& t, std::uint32_t addr) {
    if (peek() == '{') fail(26);
    init_by_assignment(t, addr);
}

// The object gets the value of one assignment expression, as "=" stores it.
void Interp::init_by_assignment(const Type& t, std::uint32_t addr) {
    assign();
    Value v = pop();
    rvalue(v);
    Value target;
    target.type = t;
    target.addr = addr;
    target.lvalue = true;
    store(target, v);
}

void Interp::init_object(const Type& t, std::uint32_t addr, bool top) {
    DepthGuard guard(*this);
    bool char_array = t.is_array() && t.ndim == 1 && t.base == kChar && t.ind == 0;
    if (char_array && peek() == tok::kString) {
        std::uint32_t n = std::uint32_t(tokens_[pc_ + 1]) - 2;
        if (n > t.dims[0]) fail(26);
        std::uint8_t* p = write_range(addr, t.dims[0]);
        std::memcpy(p, &tokens_[pc_ + 2], n);
        if (n < t.dims[0]) p[n] = 0;
        advance();
        return;
    }
    if (!t.is_array() && !t.is_aggregate()) {
        init_scalar(t, addr);
        return;
    }
    if (peek() != '{') {
        if (t.is_aggregate() && top) {
            init_by_assignment(t, addr);  // struct s a = b;
            return;
        }
        if (top) fail(26);
    }
    bool braced = peek() == '{';
    if (braced) advance();
    // Sub-objects in order: array elements or members (a union takes its first).
    std::uint32_t count;
    if (t.is_array())
        count = t.dims[0];
    else
        count = t.base == kUnion ? std::min<std::uint32_t>(1, std::uint32_t(tags_[t.tag - 1u].members.size()))
                                 : std::uint32_t(tags_[t.tag - 1u].members.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        if (peek() == '}') break;
        Type e;
        std::uint32_t off;
        if (t.is_array()) {
            e = t;
            for (int k = 0; k + 1 < e.ndim; ++k) e.dims[std::size_t(k)] = e.dims[std::size_t(k) + 1];
            e.dims[std::size_t(e.ndim) - 1] = 0;
            e.ndim = std::uint8_t(e.ndim - 1);
            off = i * e.size();
        } else {
            const Var& m = vars_[std::size_t(tags_[t.tag - 1u].members[i])];
            e = m.type;
            off = m.addr;
        }
        if (e.is_array() || e.is_aggregate())
            init_object(e, addr + off, false);
        else
            init_scalar(e, addr + off);
        if (i + 1 == count && !braced) break;
        if (peek() == ',')
            advance();
        else
            break;
    }
    if (braced) {
        if (peek() == ',') advance();
        if (peek() != '}') fail(26);
        advance();
    }
}

}  // namespace tarnwick::kernelc
