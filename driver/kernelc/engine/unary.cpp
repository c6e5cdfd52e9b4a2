// Unary and postfix operators: the arithmetic unary operators, "*" and
// "&", sizeof, casts, increments, calls' postfix chain, subscripts and
// member selection.
#include "engine/interp.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc {

namespace sf = softfloat;
namespace tok = front::tok;

void Interp::unary() {
    DepthGuard guard(*this);
    const std::uint8_t c = peek();
    switch (c) {
        case '-':
        case '+':
        case '!':
        case '~':
            advance();
            unary();
            arithmetic_unary(c);
            return;
        case '*':
            advance();
            unary();
            dereference();
            return;
        case '&':
            advance();
            unary();
            address_of();
            return;
        case tok::kPlusPlus:
        case tok::kMinusMinus:
            advance();
            unary();
            incdec(c == tok::kPlusPlus, true);
            return;
        case tok::kSizeof:
            advance();
            sizeof_operator();
            return;
        case '(':
            if (type_name_follows()) {
                advance();
                Type t = parse_type_name();
                expect(')', 16);
                unary();
                cast(t);
                return;
            }
            postfix();
            return;
        default: postfix(); return;
    }
}

// With the cursor on "(": whether a type name, not an expression, follows.
bool Interp::type_name_follows() {
    const std::uint8_t n = peek2();
    if (n != tok::kBound && n != tok::kIdent) return tok::starts_type_name(n);
    const std::uint32_t save = pc_;
    advance();
    const std::int32_t v = n == tok::kBound ? opnd32() : lookup(opnd32());
    pc_ = save;
    return v >= 0 && vars_[std::size_t(v)].kind == Var::type_name;
}

// - + ! ~ on the operand on top of the stack.
void Interp::arithmetic_unary(std::uint8_t op) {
    Value& v = top();
    rvalue(v);
    switch (op) {
        case '-':
            if (!v.type.is_arith()) fail(ptrlike(v.type) ? 21 : 52);
            switch (v.type.base) {
                case kChar:
                case kInt:
                case kLong: v = make_int(std::int32_t(0u - std::uint32_t(to_i32(v)))); break;
                case kInt64: v.bits = 0 - v.bits; break;
                default:
                    if (v.has_exact && v.exact != 0)
                        v.exact = -v.exact;
                    else
                        v.has_exact = false;
                    v.bits = sf::neg(v.bits);
                    break;
            }
            return;
        case '+':
            if (!v.type.is_arith()) fail(52);
            if (v.type.base == kChar) v = make_int(to_i32(v));
            return;
        case '!': v = make_int(truth(v) ? 0 : 1); return;
        default:  // '~'
            if (!v.type.is_arith() && !ptrlike(v.type)) fail(52);
            v = make_int(~to_i32(v));
            return;
    }
}

// The object a pointer on top of the stack designates.
void Interp::dereference() {
    if (const_mode_) fail(76);
    Value& v = top();
    rvalue(v);
    if (v.type.func) return;  // (*fp)() calls what fp points to
    if (!ptrlike(v.type)) fail(2);
    Value r;
    r.type = v.type;
    r.addr = std::uint32_t(v.bits);
    r.lvalue = true;
    if (r.type.points_to_array) {
        r.type.points_to_array = false;
    } else {
        r.type.ind = std::uint8_t(r.type.ind - 1);
        if (r.type.ind == 0 && r.type.base == kVoid) fail(51);
    }
    v = r;
}

// The address of the object or function on top of the stack.
void Interp::address_of() {
    Value& v = top();
    if (v.type.func && !v.lvalue) return;  // &function
    if (!v.lvalue) fail(12);
    if (v.type.func) {
        v.type.func = true;
        v.lvalue = false;
        v.bits = v.addr;
        return;
    }
    Type t = v.type;
    if (t.is_array()) {
        // &array: the address of its first element.
        rvalue(v);
        return;
    }
    if (t.ind >= kMaxIndirection) fail(28);
    t.ind = std::uint8_t(t.ind + 1);
    Value r;
    r.type = t;
    r.bits = std::uint64_t(std::int64_t(std::int32_t(v.addr)));
    v = r;
}

// sizeof (type) or sizeof expression, the cursor after "sizeof".
void Interp::sizeof_operator() {
    if (peek() == '(' && type_name_follows()) {
        advance();
        Type t = parse_type_name();
        expect(')', 16);
        push(make_int(std::int32_t(t.size())));
        return;
    }
    bool saved = const_mode_;
    unary();
    const_mode_ = saved;
    Value v = pop();
    std::uint32_t size;
    if (v.type.is_aggregate() || v.lvalue)
        size = v.type.size();
    else if (ptrlike(v.type) || v.type.func)
        size = kPointerSize;
    else
        size = v.type.scalar_size();
    push(make_int(std::int32_t(size)));
}

void Interp::cast(const Type& t) {
    Value& v = top();
    rvalue(v);
    if (t.base == kVoid && t.ind == 0 && !t.func) {
        v = Value{};
        v.type = scalar(kVoid);
        return;
    }
    if (t.is_aggregate()) {
        if (!v.type.is_aggregate() || v.type.tag != t.tag) fail(53);
        return;
    }
    if (v.type.is_aggregate()) fail(53);
    v = convert(v, t);
}

void Interp::incdec(bool increment, bool prefix) {
    if (const_mode_) fail(76);
    Value& target = top();
    if (!target.lvalue || target.type.is_array() || target.type.is_aggregate() || target.type.func) fail(12);
    const Type& t = target.type;
    // Updated in place in the object's memory; the stack entry becomes the
    // old or the new value.
    if (ptrlike(t)) {
        std::uint32_t s = stride(t);
        if (s == 0) fail(51);
        std::uint8_t* p = write_range(target.addr, kPointerSize);
        std::uint32_t old = load_u32(p), now = increment ? old + s : old - s;
        store_u32(p, now);
        target.bits = std::uint64_t(std::int64_t(std::int32_t(prefix ? now : old)));
    } else {
        switch (t.base) {
            case kChar: {
                std::uint8_t* p = write_range(target.addr, 1);
                std::int8_t old = std::int8_t(p[0]), now = std::int8_t(std::uint8_t(increment ? p[0] + 1 : p[0] - 1));
                p[0] = std::uint8_t(now);
                target.bits = std::uint64_t(std::int64_t(prefix ? now : old));
                break;
            }
            case kInt:
            case kLong: {
                std::uint8_t* p = write_range(target.addr, 4);
                std::uint32_t old = load_u32(p), now = increment ? old + 1 : old - 1;
                store_u32(p, now);
                target.bits = std::uint64_t(std::int64_t(std::int32_t(prefix ? now : old)));
                break;
            }
            case kInt64: {
                std::uint8_t* p = write_range(target.addr, 8);
                std::uint64_t old = load_u64(p), now = increment ? old + 1 : old - 1;
                store_u64(p, now);
                target.bits = prefix ? now : old;
                break;
            }
            case kDouble: {
                std::uint8_t* p = write_range(target.addr, 8);
                std::uint64_t old = load_u64(p), now = increment ? sf::add(old, sf::one) : sf::sub(old, sf::one);
                store_u64(p, now);
                target.bits = prefix ? now : old;
                break;
            }
            default: fail(52);
        }
    }
    target.lvalue = false;
    target.has_exact = false;
}

void Interp::postfix() {
    primary();
    for (;;) {
        switch (peek()) {
            case '(': call(); continue;
            case '[': subscript(); continue;
            case '.': member(false); continue;
            case tok::kArrow: member(true); continue;
            case tok::kPlusPlus:
                advance();
                incdec(true, false);
                continue;
            case tok::kMinusMinus:
                advance();
                incdec(false, false);
                continue;
            default: return;
        }
    }
}

void Interp::subscript() {
    if (const_mode_) fail(76);
    advance();
    expr();
    expect(']', 16);
    Value idx = pop();
    rvalue(idx);
    Value& base = top();
    if (base.lvalue && base.type.func && base.type.ndim > 0) {
        // An element of an array of function pointers.
        if (!idx.type.is_arith()) fail(4);
        Type e = base.type;
        for (int k = 0; k + 1 < e.ndim; ++k) e.dims[std::size_t(k)] = e.dims[std::size_t(k) + 1];
        e.dims[std::size_t(e.ndim) - 1] = 0;
        e.ndim = std::uint8_t(e.ndim - 1);
        base.addr += std::uint32_t(to_i32(idx)) * e.size();
        base.type = e;
        return;
    }
    rvalue(base);
    if (!ptrlike(base.type)) {
        if (!ptrlike(idx.type)) fail(4);
        std::swap(base, idx);
    }
    if (!idx.type.is_arith()) fail(4);
    std::uint32_t s = stride(base.type);
    if (s == 0) fail(51);
    std::uint32_t addr = std::uint32_t(base.bits) + std::uint32_t(to_i32(idx)) * s;
    Value r;
    r.type = base.type;
    r.addr = addr;
    r.lvalue = true;
    if (r.type.points_to_array)
        r.type.points_to_array = false;
    else
        r.type.ind = std::uint8_t(r.type.ind - 1);
    base = r;
}

void Interp::member(bool arrow) {
    advance();
    std::uint8_t c = peek();
    std::int32_t id;
    if (c == tok::kIdent)
        id = opnd32();
    else if (c == tok::kFuncRef)
        id = funcs_[std::size_t(opnd32())].id;
    else if (c == tok::kBound)
        id = vars_[std::size_t(opnd32())].id;
    else
        fail(25);
    advance();
    Value& s = top();
    if (arrow) {
        rvalue(s);
        if (!s.type.is_pointer()) fail(5);
        s.addr = std::uint32_t(s.bits);
        s.type.ind = std::uint8_t(s.type.ind - 1);
        s.lvalue = true;
    }
    if (!s.type.is_aggregate()) fail(24);
    const Tag& tag = tags_[s.type.tag - 1u];
    for (std::int32_t m : tag.members) {
        const Var& v = vars_[std::size_t(m)];
        if (v.id == id) {
            s.addr += v.addr;
            s.type = v.type;
            s.lvalue = true;
            return;
        }
    }
    fail(25);
}

}  // namespace tarnwick::kernelc
