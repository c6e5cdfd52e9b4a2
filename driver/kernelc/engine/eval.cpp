// Expressions: recursive descent over the token stream, values on the
// value stack, arithmetic of the numeric model through software doubles.
#include <cstring>

#include "engine/builtins.h"
#include "engine/interp.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc {

namespace sf = softfloat;
namespace tok = front::tok;

namespace {

struct Tables {
    std::uint8_t prec[256] = {};
    bool stop_or[256] = {};            // after a true left operand of ||
    bool stop_and[256] = {};           // after a false left operand of &&
    bool postfix_or_assign[256] = {};  // what keeps an operand from the short paths
    Tables() {
        for (int c = 0; c < 256; ++c) postfix_or_assign[c] = tok::is_compound_assign(std::uint8_t(c));
        for (std::uint8_t c : {'(', '[', '.', '='}) postfix_or_assign[c] = true;
        for (std::uint8_t c : {tok::kArrow, tok::kPlusPlus, tok::kMinusMinus}) postfix_or_assign[c] = true;
        prec[tok::kOrOr] = 1;
        prec[tok::kAndAnd] = 2;
        prec[std::uint8_t('|')] = 3;
        prec[std::uint8_t('^')] = 4;
        prec[std::uint8_t('&')] = 5;
        prec[tok::kEqualEqual] = prec[tok::kNotEqual] = 6;
        prec[std::uint8_t('<')] = prec[std::uint8_t('>')] = prec[tok::kLessEqual] = prec[tok::kGreaterEqual] = 7;
        prec[tok::kShiftLeft] = prec[tok::kShiftRight] = 8;
        prec[std::uint8_t('+')] = prec[std::uint8_t('-')] = 9;
        prec[std::uint8_t('*')] = prec[std::uint8_t('/')] = prec[std::uint8_t('%')] = 10;
        for (std::uint8_t c : {';', ',', ')', '}', ']', '?', ':', 'Z'}) stop_or[c] = stop_and[c] = true;
        stop_and[tok::kOrOr] = true;
    }
};
const Tables kTables;

// 2^53: up to this magnitude a double holds each integer exactly, while 2^53 + 1 already has to be
// rounded.
constexpr std::int64_t kExactLimit = std::int64_t(1) << 53;

// The integer a numeric value denotes exactly, when it has one that a double
// also holds exactly.
bool exact_of(const Value& v, std::int64_t& out) {
    const Type& t = v.type;
    if (t.func) return false;
    if (t.ind || t.points_to_array) {
        out = std::int32_t(std::uint32_t(v.bits));
        return true;
    }
    if (t.ndim) return false;
    switch (t.base) {
        case kChar: out = std::int8_t(std::uint8_t(v.bits)); return true;
        case kInt:
        case kLong: out = std::int32_t(std::uint32_t(v.bits)); return true;
        case kInt64: {
            std::int64_t x = std::int64_t(v.bits);
            if (x > kExactLimit || x < -kExactLimit) return false;
            out = x;
            return true;
        }
        case kDouble:
            if (!v.has_exact) return false;
            out = v.exact;
            return true;
        default: return false;
    }
}

// int or long, not a pointer, array or function.
bool plain_int(const Type& t) {
    return (t.base == kInt || t.base == kLong) && t.ind == 0 && t.ndim == 0 && !t.func && !t.points_to_array;
}

const Type kIntT = scalar(kInt);
const Type kDoubleT = scalar(kDouble);

void set_int(Value& v, std::int32_t x) {
    v.type = kIntT;
    v.bits = std::uint64_t(std::int64_t(x));
    v.has_exact = false;
    v.lvalue = false;
}

void set_double(Value& v, std::uint64_t bits) {
    v.type = kDoubleT;
    v.bits = bits;
    v.has_exact = false;
    v.lvalue = false;
}

void set_exact(Value& v, std::int64_t r) {
    v.type = kDoubleT;
    v.bits = sf::from_i64(r);
    v.has_exact = r <= kExactLimit && r >= -kExactLimit;
    v.exact = r;
    v.lvalue = false;
}

}  // namespace

// ---- grammar

void Interp::expr() {
    assign();
    while (peek() == ',') {
        Value& left = top();
        if (left.type.base == kVoid && !ptrlike(left.type) && !left.type.func) fail(42);
        advance();
        --sp_;
        assign();
    }
}

// The address of a scalar variable named by the 'D' token at the cursor, or
// 0 when the token is not one (or names no object now).
std::uint32_t Interp::scalar_var_address(const Var*& var) {
    if (tokens_[pc_] != tok::kBound || const_mode_) return 0;
    const Var& v = vars_[std::size_t(opnd32())];
    if (v.type.ndim || v.type.func || v.type.points_to_array) return 0;
    if (v.type.ind == 0 && (v.type.base == kStruct || v.type.base == kUnion || v.type.base == kVoid)) return 0;
    var = &v;
    switch (v.kind) {
        case Var::local: return frame_ ? frame_->locals + v.addr : 0;
        case Var::param: return frame_ ? frame_->args + v.addr : 0;
        case Var::global:
        case Var::static_local: return v.addr;
        default: return 0;
    }
}

void Interp::assign() {
    DepthGuard guard(*this);
    std::uint8_t c = peek();
    if (c == tok::kBound) {
        // "v = ...", "v op= ..." and "v++" on a scalar variable go straight to
        // the assignment.
        std::uint32_t after = pc_ + 5;
        while (kCodes.skip[tokens_[after]]) after += tsize(after);
        const std::uint8_t op = tokens_[after];
        const Var* var = nullptr;
        if (op == '[' && quick_element(after, true)) {
            assign_rest(peek());
            return;
        }
        if (op == '=' || tok::is_compound_assign(op) || op == tok::kPlusPlus || op == tok::kMinusMinus) {
            if (std::uint32_t addr = scalar_var_address(var)) {
                if (op == tok::kPlusPlus || op == tok::kMinusMinus) {
                    std::uint32_t next = after + 1;
                    while (kCodes.skip[tokens_[next]]) next += tsize(next);
                    const std::uint8_t follow = tokens_[next];
                    if (follow == ';' || follow == ')' || follow == ',') {
                        Value& r = slot();
                        r.type = var->type;
                        r.addr = addr;
                        r.lvalue = true;
                        pc_ = after + 1;
                        incdec(op == tok::kPlusPlus, false);
                        return;
                    }
                } else {
                    Value& r = slot();
                    r.type = var->type;
                    r.addr = addr;
                    r.lvalue = true;
                    pc_ = after;
                    assign_rest(op);
                    return;
                }
            }
        }
    }
    if (quick_operand()) {
        // A simple operand no assignment follows: climb on from its value.
        binary_loop(1);
        conditional_rest();
        return;
    }
    conditional();
    c = peek();
    if (c != '=' && !tok::is_compound_assign(c)) return;
    if (const_mode_) fail(76);
    if (!top().lvalue || top().type.is_array()) fail(12);
    assign_rest(c);
}

// The target is on the stack and the cursor on the assignment operator c.
void Interp::assign_rest(std::uint8_t c) {
    advance();
    assign();
    Value& r = top();
    rvalue(r);
    Value& l = stack_[std::size_t(sp_ - 2)];
    if (c == '=') {
        store(l, r);
    } else {
        // l op r: the current value of l goes under r, the result is stored.
        Value target = l;
        rvalue(l);
        apply_binary(std::uint8_t(c & 0x7F));
        store(target, top());
        top() = target;
        rvalue(top());
        return;
    }
    --sp_;
    rvalue(l);
}

void Interp::skip_to(const bool* stops) {
    for (;;) {
        std::uint8_t c = peek();
        if (stops[c]) return;
        if (c == '(' || c == '[' || c == '{') pc_ = match(pc_);
        advance();
    }
}

// A "then" branch not taken: up to its own ':' (nested ?: pairs included).
void Interp::skip_then_branch() {
    int nest = 0;
    for (;;) {
        std::uint8_t c = peek();
        switch (c) {
            case '?': ++nest; break;
            case ':':
                if (nest == 0) return;
                --nest;
                break;
            case ';':
            case ')':
            case '}':
            case ']':
            case tok::kEnd: fail(39);
            case '(':
            case '[':
            case '{': pc_ = match(pc_); break;
            default: break;
        }
        advance();
    }
}

// An "else" branch not taken: up to the end of the conditional.
void Interp::skip_else_branch() {
    int nest = 0;
    for (;;) {
        std::uint8_t c = peek();
        switch (c) {
            case '?': ++nest; break;
            case ':':
                if (nest == 0) return;
                --nest;
                break;
            case ';':
            case ',':
            case ')':
            case '}':
            case ']':
            case tok::kEnd: return;
            case '(':
            case '[':
            case '{': pc_ = match(pc_); break;
            default: break;
        }
        advance();
    }
}

void Interp::conditional() {
    binary(1);
    conditional_rest();
}

void Interp::conditional_rest() {
    if (peek() != '?') return;
    advance();
    Value c = pop();
    rvalue(c);
    if (truth(c)) {
        expr();
        rvalue(top());
        expect(':', 39);
        skip_else_branch();
    } else {
        skip_then_branch();
        advance();  // ':'
        assign();
        rvalue(top());
    }
}

// At a 'D' token naming a one-dimensional array or a pointer whose elements
// are scalars, with "[" at `bracket`: pushes the element's lvalue, as
// postfix and subscript would (the index first, then the pointer's value).
// Taken only when the token after "]" is an assignment operator
// (`assigning`) or, otherwise, no postfix or assignment operator; false
// leaves everything as it was.
bool Interp::quick_element(std::uint32_t bracket, bool assigning) {
    if (const_mode_) return false;
    const Var& v = vars_[std::size_t(opnd32())];
    const Type& t = v.type;
    if (t.func || t.points_to_array || t.ndim > 1) return false;
    const bool array = t.ndim == 1;
    if (!array && t.ind == 0) return false;
    Type elem = t;
    if (array) {
        elem.ndim = 0;
        elem.dims[0] = 0;
    } else {
        elem.ind = std::uint8_t(elem.ind - 1);
    }
    if (elem.ind == 0 && (elem.base == kStruct || elem.base == kUnion || elem.base == kVoid)) return false;
    std::uint32_t addr;
    switch (v.kind) {
        case Var::local:
            if (!frame_) return false;
            addr = frame_->locals + v.addr;
            break;
        case Var::param:
            if (!frame_) return false;
            addr = frame_->args + v.addr;
            break;
        case Var::global:
        case Var::static_local: addr = v.addr; break;
        default: return false;
    }
    std::uint32_t after = match(bracket) + 1;
    while (kCodes.skip[tokens_[after]]) after += tsize(after);
    const std::uint8_t f = tokens_[after];
    const bool assignment = f == '=' || tok::is_compound_assign(f);
    if (assigning != assignment) return false;
    if (!assigning && kTables.postfix_or_assign[f]) return false;
    pc_ = bracket + 1;
    expr();
    expect(']', 16);
    Value idx = pop();
    rvalue(idx);
    if (!idx.type.is_arith()) fail(4);
    std::uint32_t base = addr;
    Type ptr = elem;
    ptr.ind = std::uint8_t(ptr.ind + 1);
    if (!array) {
        const std::uint8_t* p = mem_.read_ptr(addr, kPointerSize);
        if (!p) fail(89);
        base = load_u32(p);
    }
    Value& r = slot();
    r.type = elem;
    r.addr = base + std::uint32_t(to_i32(idx)) * stride(ptr);
    r.lvalue = true;
    r.has_exact = false;
    return true;
}

// A scalar variable or an int constant that no postfix or assignment
// operator follows is pushed as a value at once, without the descent
// through unary, postfix and primary.
bool Interp::quick_operand() {
    const std::uint8_t c = peek();
    if (c == '(') {
        // A parenthesised expression that is no cast and that no postfix or
        // assignment operator follows: its value is the operand.
        std::uint32_t in = pc_ + 1;
        while (kCodes.skip[tokens_[in]]) in += tsize(in);
        const std::uint8_t n = tokens_[in];
        if (tok::starts_type_name(n) || n == tok::kIdent) return false;
        if (n == tok::kBound && vars_[std::size_t(front::get_i32(tk() + in + 1))].kind == Var::type_name) return false;
        std::uint32_t after = match(pc_) + 1;
        while (kCodes.skip[tokens_[after]]) after += tsize(after);
        if (kTables.postfix_or_assign[tokens_[after]]) return false;
        advance();
        expr();
        expect(')', 16);
        return true;
    }
    if (c == tok::kIntConst) {
        std::uint32_t next = pc_ + 5;
        while (kCodes.skip[tokens_[next]]) next += tsize(next);
        // An index before its array, or an error that the full descent reports.
        if (kTables.postfix_or_assign[tokens_[next]]) return false;
        push_int(opnd32());
        pc_ = next;
        return true;
    }
    if (c == tok::kFloatConst) {
        std::uint32_t next = pc_ + 9;
        while (kCodes.skip[tokens_[next]]) next += tsize(next);
        if (kTables.postfix_or_assign[tokens_[next]]) return false;
        push(make_double(front::get_u64(tk() + pc_ + 1)));
        pc_ = next;
        return true;
    }
    if (c != tok::kBound) return false;
    std::uint32_t after = pc_ + 5;
    while (kCodes.skip[tokens_[after]]) after += tsize(after);
    if (kTables.postfix_or_assign[tokens_[after]]) return tokens_[after] == '[' && quick_element(after, false);
    const Var& v = vars_[std::size_t(opnd32())];
    if (v.type.ndim || v.type.func || v.type.points_to_array || const_mode_) return false;
    std::uint32_t addr;
    switch (v.kind) {
        case Var::local: addr = frame_->locals + v.addr; break;
        case Var::param: addr = frame_->args + v.addr; break;
        case Var::global:
        case Var::static_local: addr = v.addr; break;
        default: return false;
    }
    if (v.type.ind == 0 && (v.type.base == kStruct || v.type.base == kUnion || v.type.base == kVoid)) return false;
    if (!frame_ && (v.kind == Var::local || v.kind == Var::param)) return false;
    Value& r = slot();
    r.type = v.type;
    r.addr = addr;
    if (plain_int(v.type)) {  // the common case, without the general load
        const std::uint8_t* p = mem_.read_ptr(addr, 4);
        if (!p) fail(89);
        r.bits = std::uint64_t(std::int64_t(std::int32_t(load_u32(p))));
        r.lvalue = false;
        r.has_exact = false;
    } else {
        r.lvalue = true;
        load(r);
    }
    pc_ = after;
    return true;
}

void Interp::binary(int min_prec) {
    if (!quick_operand()) unary();
    binary_loop(min_prec);
}

// The operators that follow the operand on top of the stack, as long as
// they bind at least as tightly as min_prec.
void Interp::binary_loop(int min_prec) {
    for (;;) {
        std::uint8_t c = peek();
        int p = kTables.prec[c];
        if (p == 0 || p < min_prec) return;
        advance();
        if (c == tok::kOrOr || c == tok::kAndAnd) {
            Value& l = top();
            rvalue(l);
            bool t = truth(l);
            --sp_;
            if (c == tok::kOrOr ? t : !t) {
                skip_to(c == tok::kOrOr ? kTables.stop_or : kTables.stop_and);
                push_int(c == tok::kOrOr ? 1 : 0);
                continue;
            }
            binary(p + 1);
            Value& r = top();
            rvalue(r);
            r = make_int(truth(r) ? 1 : 0);
            continue;
        }
        binary(p + 1);
        apply_binary(c);
    }
}

void Interp::apply_binary(std::uint8_t op) {
    Value& b = stack_[std::size_t(sp_ - 1)];
    Value& a = stack_[std::size_t(sp_ - 2)];
    rvalue(b);
    rvalue(a);
    if (plain_int(a.type) && plain_int(b.type)) {
        // Two 32-bit integers: the results the general paths give, without
        // their classification.
        const std::int32_t x = std::int32_t(std::uint32_t(a.bits)), y = std::int32_t(std::uint32_t(b.bits));
        bool handled = true;
        switch (op) {
            case '+': set_exact(a, std::int64_t(x) + y); break;
            case '-': set_exact(a, std::int64_t(x) - y); break;
            case '<': set_int(a, x < y); break;
            case '>': set_int(a, x > y); break;
            case tok::kLessEqual: set_int(a, x <= y); break;
            case tok::kGreaterEqual: set_int(a, x >= y); break;
            case tok::kEqualEqual: set_int(a, x == y); break;
            case tok::kNotEqual: set_int(a, x != y); break;
            case '&': set_int(a, x & y); break;
            case '|': set_int(a, x | y); break;
            case '^': set_int(a, x ^ y); break;
            default: handled = false; break;
        }
        if (handled) {
            --sp_;
            return;
        }
    }
    switch (op) {
        case '+':
        case '-':
            if (ptrlike(a.type) || ptrlike(b.type) || a.type.func || b.type.func)
                pointer_arith(op, a, b);
            else
                arith(op, a, b);
            break;
        case '*':
        case '/':
        case '%':
            if (ptrlike(a.type) || ptrlike(b.type) || a.type.func || b.type.func) fail(21);
            arith(op, a, b);
            break;
        case '<':
        case '>':
        case tok::kLessEqual:
        case tok::kGreaterEqual:
        case tok::kEqualEqual:
        case tok::kNotEqual: compare(op, a, b); break;
        default: bitwise(op, a, b); break;
    }
    --sp_;
}

void Interp::arith(std::uint8_t op, Value& a, const Value& b) {
    if (!a.type.is_arith() || !b.type.is_arith()) fail(52);
    std::int64_t x, y;
    if (exact_of(a, x) && exact_of(b, y)) {
        switch (op) {
            case '+': set_exact(a, x + y); return;
            case '-': set_exact(a, x - y); return;
            case '*':
                if (x < (1 << 30) && x > -(1 << 30) && y < (1 << 30) && y > -(1 << 30)) {
                    if (x * y == 0 && ((x < 0) != (y < 0)))
                        set_double(a, sf::negative_zero);
                    else
                        set_exact(a, x * y);
                    return;
                }
                break;
            case '/':
                if (y == 0) fail(27);
                if (x % y == 0) {
                    if (x == 0 && y < 0)
                        set_double(a, sf::negative_zero);
                    else
                        set_exact(a, x / y);
                } else {
                    set_double(a, sf::div(sf::from_i64(x), sf::from_i64(y)));
                }
                return;
            case '%': {
                if (y == 0) fail(27);
                std::int64_t r = x % y;
                if (r == 0 && x < 0)
                    set_double(a, sf::negative_zero);
                else
                    set_exact(a, r);
                return;
            }
            default: break;
        }
    }
    std::uint64_t fa = to_f64(a), fb = to_f64(b), r = 0;
    switch (op) {
        case '+': r = sf::add(fa, fb); break;
        case '-': r = sf::sub(fa, fb); break;
        case '*': r = sf::mul(fa, fb); break;
        case '/':
            if (sf::is_zero(fb)) fail(27);
            r = sf::div(fa, fb);
            break;
        default:
            if (sf::is_zero(fb)) fail(27);
            r = sf::rem(fa, fb);
            break;
    }
    set_double(a, r);
}

void Interp::pointer_arith(std::uint8_t op, Value& a, const Value& b) {
    if (a.type.func || b.type.func) fail(21);
    bool pa = ptrlike(a.type), pb = ptrlike(b.type);
    if (pa && pb) {
        if (op == '+') fail(21);
        if (a.type.base != b.type.base || a.type.ind != b.type.ind || a.type.tag != b.type.tag ||
            a.type.points_to_array != b.type.points_to_array)
            fail(21);
        std::uint32_t s = stride(a.type);
        if (s == 0) fail(51);
        std::int32_t diff = std::int32_t(std::uint32_t(a.bits) - std::uint32_t(b.bits));
        a = make_int(std::int32_t(std::int64_t(diff) / std::int64_t(s)));
        return;
    }
    if (!pa && op == '-') fail(21);
    const Value& p = pa ? a : b;
    const Value& n = pa ? b : a;
    if (!n.type.is_arith()) fail(21);
    std::uint32_t s = stride(p.type);
    if (s == 0) fail(51);
    std::uint32_t off = std::uint32_t(to_i32(n)) * s;
    std::uint32_t addr = op == '+' ? std::uint32_t(p.bits) + off : std::uint32_t(p.bits) - off;
    Type t = p.type;
    a.type = t;
    a.bits = std::uint64_t(std::int64_t(std::int32_t(addr)));
    a.lvalue = false;
    a.has_exact = false;
}

void Interp::compare(std::uint8_t op, Value& a, const Value& b) {
    if (!(a.type.is_arith() || ptrlike(a.type) || a.type.func) ||
        !(b.type.is_arith() || ptrlike(b.type) || b.type.func))
        fail(52);
    int cmp;  // -1, 0, 1; 2 = unordered
    std::int64_t x, y;
    if (a.type.func || b.type.func) {
        x = std::int32_t(std::uint32_t(a.bits));
        y = std::int32_t(std::uint32_t(b.bits));
        cmp = x < y ? -1 : x > y ? 1 : 0;
    } else if (exact_of(a, x) && exact_of(b, y)) {
        cmp = x < y ? -1 : x > y ? 1 : 0;
    } else {
        std::uint64_t fa = to_f64(a), fb = to_f64(b);
        if (sf::is_nan(fa) || sf::is_nan(fb))
            cmp = 2;
        else if (sf::eq(fa, fb))
            cmp = 0;
        else
            cmp = sf::lt(fa, fb) ? -1 : 1;
    }
    bool r;
    switch (op) {
        case '<': r = cmp == -1; break;
        case '>': r = cmp == 1; break;
        case tok::kLessEqual: r = cmp == -1 || cmp == 0; break;
        case tok::kGreaterEqual: r = cmp == 1 || cmp == 0; break;
        case tok::kEqualEqual: r = cmp == 0; break;
        default: r = cmp != 0; break;
    }
    set_int(a, r ? 1 : 0);
}

void Interp::bitwise(std::uint8_t op, Value& a, const Value& b) {
    if (!(a.type.is_arith() || ptrlike(a.type)) || !(b.type.is_arith() || ptrlike(b.type))) fail(52);
    std::uint32_t x = std::uint32_t(to_i32(a)), y = std::uint32_t(to_i32(b));
    std::uint32_t r;
    switch (op) {
        case '&': r = x & y; break;
        case '|': r = x | y; break;
        case '^': r = x ^ y; break;
        case tok::kShiftLeft: r = x << (y & 31); break;
        case tok::kShiftRight: r = std::uint32_t(std::int32_t(x) >> (y & 31)); break;
        default: fail(17);
    }
    set_int(a, std::int32_t(r));
}

// ---- conversions and stores

Value Interp::convert(const Value& v, const Type& t) const {
    Value r;
    r.type = t;
    r.type.is_const = false;
    if (t.ind || t.func || t.points_to_array || t.ndim) {
        r.bits = std::uint64_t(std::int64_t(std::int32_t(std::uint32_t(to_i64(v)))));
        return r;
    }
    switch (t.base) {
        case kChar: r.bits = std::uint64_t(std::int64_t(std::int8_t(std::uint8_t(to_i64(v))))); break;
        case kInt:
        case kLong: r.bits = std::uint64_t(std::int64_t(to_i32(v))); break;
        case kInt64: r.bits = std::uint64_t(to_i64(v)); break;
        case kDouble: {
            std::int64_t x;
            if (v.type.base == kDouble && !ptrlike(v.type) && !v.type.func) {
                r.bits = v.bits;
                r.has_exact = v.has_exact;
                r.exact = v.exact;
            } else if (exact_of(v, x)) {
                r.bits = sf::from_i64(x);
                r.has_exact = true;
                r.exact = x;
            } else {
                r.bits = to_f64(v);
            }
            break;
        }
        case kVoid: break;
        default: fail(53);
    }
    return r;
}

void Interp::store(const Value& target, const Value& v) {
    const Type& t = target.type;
    if (t.is_array()) fail(12);
    if (t.is_aggregate()) {
        if (!v.type.is_aggregate() || v.type.tag != t.tag) fail(53);
        std::uint32_t n = t.size();
        std::uint8_t* d = write_range(target.addr, n);
        const std::uint8_t* s = read_range(v.addr, n);
        std::memmove(d, s, n);
        return;
    }
    if (v.type.is_aggregate() || (v.type.base == kVoid && v.type.ind == 0 && !v.type.func)) fail(53);
    std::uint32_t n = (t.ind || t.func || t.points_to_array) ? kPointerSize : t.base_size;
    std::uint64_t bits = 0;
    if (t.ind || t.func || t.points_to_array) {
        bits = std::uint32_t(to_i64(v));
    } else {
        switch (t.base) {
            case kChar: bits = std::uint8_t(to_i64(v)); break;
            case kInt:
            case kLong: bits = std::uint32_t(to_i64(v)); break;
            case kInt64: bits = std::uint64_t(to_i64(v)); break;
            case kDouble: bits = to_f64(v); break;
            default: fail(53);
        }
    }
    if (std::uint8_t* p = mem_.write_ptr(target.addr, n)) {
        if (n == 4)
            store_u32(p, std::uint32_t(bits));
        else if (n == 8)
            store_u64(p, bits);
        else
            p[0] = std::uint8_t(bits);
        return;
    }
    // Device memory: one access of the object's width.
    std::uint32_t off = 0;
    DeviceAccess* device = mem_.device_at(target.addr, n, true, off);
    if (!device) fail(88);
    device->write(off, n, bits);
}

// ---- primaries

void Interp::push_var(std::int32_t index) {
    const Var& v = vars_[std::size_t(index)];
    std::uint32_t addr;
    switch (v.kind) {
        case Var::local:
            if (const_mode_ || !frame_) fail(76);
            addr = frame_->locals + v.addr;
            break;
        case Var::param:
            if (const_mode_ || !frame_) fail(76);
            addr = frame_->args + v.addr;
            break;
        case Var::global:
        case Var::static_local:
            if (const_mode_) fail(76);
            addr = v.addr;
            break;
        case Var::enum_const: push_int(std::int32_t(v.addr)); return;
        default: fail(17);
    }
    Value& r = slot();
    r.type = v.type;
    r.addr = addr;
    r.lvalue = true;
    r.has_exact = false;
}

void Interp::push_function(std::int32_t index) {
    if (const_mode_) fail(76);
    const Func& f = funcs_[std::size_t(index)];
    Value r;
    r.type = f.ret;
    r.type.func = true;
    r.bits = kFunctionBase + std::uint32_t(index);
    push(r);
}

void Interp::push_identifier(std::int32_t id) {
    std::int32_t v = lookup(id);
    if (v >= 0) {
        push_var(v);
        return;
    }
    if (auto f = front_.functions.find(id)) {
        push_function(*f);
        return;
    }
    if (const_mode_) fail(76);
    std::int32_t& cached = builtin_by_id_[std::size_t(id)];
    if (cached == 0) {
        const BuiltinDef* d = builtins_.find(front_.identifiers.name(id));
        cached = d ? d->code : -1;
    }
    if (cached < 0) {
        // A name that is called but names nothing is an unknown function.
        std::uint32_t after = pc_ + 5;
        while (kCodes.skip[tokens_[after]]) after += tsize(after);
        fail(tokens_[after] == '(' ? 49 : 7);
    }
    Value r;
    r.type = scalar(kInt);
    r.type.func = true;
    r.bits = kBuiltinBase + std::uint32_t(cached);
    push(r);
}

void Interp::primary() {
    std::uint8_t c = peek();
    switch (c) {
        case tok::kIntConst: push_int(opnd32()); break;
        case tok::kLongConst: {
            Value v = make_int(opnd32());
            v.type = scalar(kLong);
            push(v);
            break;
        }
        case tok::kInt64Const: push(make_int64(front::get_i64(tk() + pc_ + 1))); break;
        case tok::kFloatConst: push(make_double(front::get_u64(tk() + pc_ + 1))); break;
        case tok::kCharConst: {
            Value v;
            v.type = scalar(kChar);
            v.bits = std::uint64_t(std::int64_t(std::int8_t(tk()[pc_ + 1])));
            push(v);
            break;
        }
        case tok::kString: push(make_pointer(kTokenBase + pc_ + 2, kChar, 1)); break;
        case tok::kBound: push_var(opnd32()); break;
        case tok::kFuncRef: push_function(opnd32()); break;
        case tok::kFuncDecl: {
            auto f = front_.functions.find(opnd32());
            if (!f) fail(17);
            push_function(*f);
            break;
        }
        case tok::kIdent: push_identifier(opnd32()); break;
        case '(':
            advance();
            expr();
            expect(')', 16);
            return;
        default: fail(17);
    }
    advance();
}

}  // namespace tarnwick::kernelc
