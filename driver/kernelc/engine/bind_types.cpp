// The binding pass's type syntax: declaration specifiers, structure,
// union and enumeration bodies, declarators, parameter lists, array
// dimensions and type names.
#include <algorithm>

#include "engine/interp.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

bool Interp::starts_declaration() {
    std::uint8_t c = peek();
    if (tok::starts_declaration(c)) return true;
    if (c == tok::kIdent) {
        std::int32_t v = lookup(opnd32());
        return v >= 0 && vars_[std::size_t(v)].kind == Var::type_name;
    }
    if (c == tok::kBound) return vars_[std::size_t(opnd32())].kind == Var::type_name;
    return false;
}

Interp::DeclSpecifiers Interp::parse_spec(int level) {
    DeclSpecifiers s;
    s.type = scalar(kInt);
    for (;;) {
        std::uint8_t c = peek();
        switch (c) {
            case tok::kTypedef:
                s.is_typedef = s.any = true;
                advance();
                continue;
            case tok::kStatic:
                s.is_static = s.any = true;
                advance();
                continue;
            case tok::kConst:
                s.type.is_const = true;
                s.any = true;
                advance();
                continue;
            case tok::kVolatile:
                s.any = true;
                advance();
                continue;
            case tok::kChar:
            case tok::kInt:
            case tok::kLong:
            case tok::kInt64:
            case tok::kFloat:
            case tok::kDouble:
            case tok::kVoid: {
                Base b = c == tok::kChar    ? kChar
                         : c == tok::kInt   ? kInt
                         : c == tok::kLong  ? kLong
                         : c == tok::kInt64 ? kInt64
                         : c == tok::kVoid  ? kVoid
                                            : kDouble;
                // "long int" and "int long" are long; "long double" is double.
                if (s.base && !((s.type.base == kLong && b == kInt) || (s.type.base == kInt && b == kLong) ||
                                (s.type.base == kLong && b == kLong) || (s.type.base == kLong && b == kDouble)))
                    fail(18);
                if (!(s.base && b == kInt)) {
                    bool keep_const = s.type.is_const;
                    s.type = scalar(b);
                    s.type.is_const = keep_const;
                }
                s.base = s.any = true;
                advance();
                continue;
            }
            case tok::kStruct:
            case tok::kUnion:
                if (s.base) fail(18);
                parse_struct(s, c == tok::kUnion, level);
                s.base = s.any = true;
                continue;
            case tok::kEnum: {
                if (s.base) fail(18);
                parse_enum(level);
                bool keep_const = s.type.is_const;
                s.type = scalar(kInt);
                s.type.is_const = keep_const;
                s.base = s.any = true;
                continue;
            }
            case tok::kIdent:
            case tok::kBound: {
                if (s.base) break;
                std::int32_t v = c == tok::kBound ? opnd32() : lookup(opnd32());
                if (v < 0 || vars_[std::size_t(v)].kind != Var::type_name) break;
                bool keep_const = s.type.is_const;
                s.type = vars_[std::size_t(v)].type;
                s.type.is_const = s.type.is_const || keep_const;
                s.base = s.any = true;
                advance();
                continue;
            }
            default: break;
        }
        break;
    }
    if (s.any && !s.base) fail(55);
    return s;
}

void Interp::parse_struct(DeclSpecifiers& s, bool is_union, int level) {
    DepthGuard guard(*this);
    advance();
    std::int32_t id = 0;
    std::uint8_t c = peek();
    if (c == tok::kIdent || c == tok::kFuncDecl) {
        id = opnd32();
        advance();
    } else if (c == tok::kBound) {
        id = vars_[std::size_t(opnd32())].id;
        advance();
    } else if (c == tok::kFuncRef) {
        id = funcs_[std::size_t(opnd32())].id;
        advance();
    }
    std::int32_t tag = -1;
    if (peek() == '{') {
        if (id != 0) {
            std::int32_t t = find_tag(id);
            if (t >= 0 && !tags_[std::size_t(t)].complete) tag = t;
        }
        if (tag < 0) {
            if (vars_.size() + tags_.size() >= limits_.variable_records) fail(56);
            tags_.push_back(Tag{id, is_union, false, 0, {}});
            tag = std::int32_t(tags_.size() - 1);
        }
        std::uint32_t close = match(pc_);
        advance();
        std::uint32_t size = 0;
        std::vector<std::int32_t> members;
        while (peek() != '}') {
            if (pc_ >= close) fail(6);
            DeclSpecifiers ms = parse_spec(level + 1);
            if (ms.is_typedef) fail(85);
            if (!ms.base) fail(55);
            for (;;) {
                Declarator d = parse_declarator(ms, level + 1, false);
                if (d.func_index >= 0 || d.has_params) fail(18);
                if (peek() == '=') fail(26);
                if (d.empty_dim) fail(29);
                for (std::int32_t m : members)
                    if (vars_[std::size_t(m)].id == d.id) fail(13);
                Var v;
                v.id = d.id;
                v.kind = Var::member;
                v.type = d.type;
                v.level = level + 1;
                std::uint32_t msize = d.type.size();
                v.addr = is_union ? 0 : size;
                size = is_union ? std::max(size, msize) : size + msize;
                members.push_back(enter_var(v, position()));
                if (peek() == ',') {
                    advance();
                    continue;
                }
                break;
            }
            expect(';', 23);
        }
        advance();
        Tag& t = tags_[std::size_t(tag)];
        t.members = std::move(members);
        t.size = size;
        t.complete = true;
        // Types taken while the tag was still incomplete (self-referential
        // pointers) learn its size now.
        std::uint16_t code = std::uint16_t(tag + 1);
        for (Var& v : vars_)
            if (v.type.tag == code) v.type.base_size = size;
        for (Func& f : funcs_) {
            if (f.ret.tag == code) f.ret.base_size = size;
            for (Param& p : f.params)
                if (p.type.tag == code) p.type.base_size = size;
        }
    } else {
        if (id == 0) fail(50);
        tag = find_tag(id);
        if (tag < 0) {
            if (vars_.size() + tags_.size() >= limits_.variable_records) fail(56);
            tags_.push_back(Tag{id, is_union, false, 0, {}});
            tag = std::int32_t(tags_.size() - 1);
        }
    }
    bool keep_const = s.type.is_const;
    s.type = Type{};
    s.type.base = is_union ? kUnion : kStruct;
    s.type.tag = std::uint16_t(tag + 1);
    s.type.base_size = tags_[std::size_t(tag)].size;
    s.type.is_const = keep_const;
}

void Interp::parse_enum(int level) {
    advance();
    if (peek() == tok::kIdent) advance();
    if (peek() != '{') return;
    std::uint32_t close = match(pc_);
    advance();
    std::int32_t value = 0;
    while (peek() != '}') {
        if (pc_ >= close) fail(43);
        std::uint8_t c = peek();
        if (c != tok::kIdent && c != tok::kBound) fail(43);
        std::int32_t id = c == tok::kBound ? vars_[std::size_t(opnd32())].id : opnd32();
        advance();
        if (peek() == '=') {
            advance();
            bool negative = false;
            if (peek() == '-') {
                negative = true;
                advance();
            }
            std::uint8_t k = peek();
            if (k == tok::kIntConst || k == tok::kLongConst)
                value = opnd32();
            else if (k == tok::kCharConst)
                value = std::int8_t(tk()[pc_ + 1]);
            else
                fail(43);
            if (negative) value = std::int32_t(0u - std::uint32_t(value));
            advance();
        }
        check_redeclared(id, level, Var::enum_const);
        Var v;
        v.id = id;
        v.kind = Var::enum_const;
        v.type = scalar(kInt);
        v.type.is_const = true;
        v.addr = std::uint32_t(value);
        v.level = level;
        std::int32_t idx = enter_var(v, position());
        if (level == 0)
            global_by_id_[std::size_t(id)] = idx + 1;
        else
            scope_.push_back(idx);
        value = std::int32_t(std::uint32_t(value) + 1);
        if (peek() == ',')
            advance();
        else if (peek() != '}')
            fail(43);
    }
    advance();
}

std::uint32_t Interp::const_dimension() {
    bool saved = const_mode_;
    const_mode_ = true;
    conditional();
    Value v = pop();
    rvalue(v);
    const_mode_ = saved;
    if (!v.type.is_arith()) fail(76);
    std::int64_t n = to_i64(v);
    if (n < 0) fail(36);
    if (n > std::int64_t(limits_.data_space) * 64) fail(29);
    return std::uint32_t(n);
}

Interp::Declarator Interp::parse_declarator(const DeclSpecifiers& s, int level, bool allow_abstract) {
    Declarator d;
    d.type = s.type;
    while (peek() == '*') {
        advance();
        if (d.type.ind >= kMaxIndirection) fail(28);
        d.type.ind = std::uint8_t(d.type.ind + 1);
        while (peek() == tok::kConst || peek() == tok::kVolatile) advance();
    }
    if (peek() == '(' && peek2() == '*') {
        // Function pointer: ( * name ) ( ... )
        advance();
        while (peek() == '*') advance();
        std::uint8_t c = peek();
        if (c == tok::kIdent) {
            d.id = opnd32();
            d.name_at = pc_;
            advance();
        } else if (!allow_abstract) {
            fail(50);
        }
        expect(')', 16);
        if (peek() != '(') fail(37);
        pc_ = match(pc_) + 1;
        d.type.func = true;
        return d;
    }
    std::uint8_t c = peek();
    if (c == tok::kIdent || c == tok::kFuncDecl) {
        d.id = opnd32();
        d.name_at = pc_;
        if (c == tok::kFuncDecl) d.func_index = front_.functions.find(d.id).value_or(-1);
        advance();
    } else if (c == tok::kFuncRef) {
        d.func_index = opnd32();
        d.id = funcs_[std::size_t(d.func_index)].id;
        d.name_at = pc_;
        advance();
    } else if (c == tok::kBound) {
        d.id = vars_[std::size_t(opnd32())].id;
        d.name_at = pc_;
        advance();
    } else if (!allow_abstract) {
        fail(50);
    }
    if (peek() == '(' && (d.func_index >= 0 || d.id != 0)) {
        parse_params(d, level);
        return d;
    }
    while (peek() == '[') {
        if (d.type.ndim >= kMaxDimensions) fail(20);
        advance();
        std::uint32_t n = 0;
        if (peek() == ']') {
            if (d.type.ndim != 0) fail(29);
            d.empty_dim = true;
        } else {
            n = const_dimension();
        }
        expect(']', 16);
        d.type.dims[d.type.ndim] = n;
        d.type.ndim = std::uint8_t(d.type.ndim + 1);
    }
    if (std::uint64_t(d.type.scalar_size()) * d.type.array_count() > limits_.data_space * 64ull) fail(29);
    return d;
}

void Interp::parse_params(Declarator& d, int level) {
    advance();  // (
    d.has_params = true;
    if (peek() == ')') {
        advance();
        decl_space_used_ += 1;
        if (decl_space_used_ > limits_.declaration_space) fail(35);
        return;  // no prototype: arguments are not tested
    }
    d.prototype = true;
    if (peek() == tok::kVoid && peek2() == ')') {
        advance();
        advance();
        decl_space_used_ += 1;
        if (decl_space_used_ > limits_.declaration_space) fail(35);
        return;
    }
    for (;;) {
        if (peek() == tok::kEllipsis) {
            advance();
            d.variadic = true;
            expect(')', 16);
            break;
        }
        DeclSpecifiers ps = parse_spec(level + 1);
        if (ps.is_typedef) fail(85);
        if (!ps.base) fail(55);
        Declarator pd = parse_declarator(ps, level + 1, true);
        Type t = pd.type;
        if (t.ndim > 0) {
            // An array parameter is a pointer to its first element.
            for (int i = 0; i + 1 < t.ndim; ++i) t.dims[std::size_t(i)] = t.dims[std::size_t(i) + 1];
            t.dims[std::size_t(t.ndim) - 1] = 0;
            t.ndim = std::uint8_t(t.ndim - 1);
            if (t.ndim > 0)
                t.points_to_array = true;
            else
                t.ind = std::uint8_t(t.ind + 1);
        }
        Param p;
        p.type = t;
        p.var = pd.id;  // identifier until the definition binds it
        d.params.push_back(p);
        decl_space_used_ += (t.base == kStruct || t.base == kUnion) ? 4 : 2;
        if (decl_space_used_ > limits_.declaration_space) fail(35);
        if (peek() == ',') {
            advance();
            continue;
        }
        expect(')', 16);
        break;
    }
    decl_space_used_ += 1;
    if (decl_space_used_ > limits_.declaration_space) fail(35);
}

Type Interp::parse_type_name() {
    DeclSpecifiers s = parse_spec(1);
    if (!s.base) fail(55);
    Declarator d = parse_declarator(s, 1, true);
    return d.type;
}

}  // namespace tarnwick::kernelc
