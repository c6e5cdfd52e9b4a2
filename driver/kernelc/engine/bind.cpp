// The binding pass's declarations: names entered at file level and in
// blocks, functions bound to their bodies, and the rewriting of bound names
// into 'D' tokens, done once before main runs.  Type syntax is in
// bind_types.cpp, initializers in bind_init.cpp.
#include <algorithm>

#include "engine/interp.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

std::int32_t Interp::enter_var(Var v, Position at) {
    if (vars_.size() + tags_.size() >= limits_.variable_records) raise_error(56, at);
    if (v.level > 0 && v.kind != Var::member && v.kind != Var::label) {
        v.scope_open = bind_scope_open_;
        v.scope_close = bind_scope_close_;
    }
    vars_.push_back(v);
    return std::int32_t(vars_.size() - 1);
}

std::int32_t Interp::lookup(std::int32_t id) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it)
        if (vars_[std::size_t(*it)].id == id) return *it;
    if (id >= 0 && std::size_t(id) < global_by_id_.size() && global_by_id_[std::size_t(id)] > 0)
        return global_by_id_[std::size_t(id)] - 1;
    return -1;
}

std::int32_t Interp::find_tag(std::int32_t id) const {
    for (std::size_t i = tags_.size(); i-- > 0;)
        if (tags_[i].id == id) return std::int32_t(i);
    return -1;
}

void Interp::check_redeclared(std::int32_t id, int level, Var::Kind kind) {
    (void)kind;
    if (level == 0) {
        if (std::size_t(id) < global_by_id_.size() && global_by_id_[std::size_t(id)] > 0) fail(13);
        return;
    }
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
        const Var& v = vars_[std::size_t(*it)];
        if (v.level < level) break;
        if (v.id == id) fail(13);
    }
}

void Interp::declare_file_level() {
    std::uint8_t c = peek();
    if (c == ';') {
        advance();
        return;
    }
    DeclSpecifiers s = parse_spec(0);
    if (!s.any) {
        c = peek();
        if (c == tok::kIdent) {
            // "unsigned x;" names an unknown type; "x = 1;" is a statement.
            std::uint8_t n = peek2();
            fail(n == tok::kIdent || n == '*' ? 55 : 11);
        }
        if (c != tok::kFuncDecl && c != tok::kFuncRef && c != '*') fail(11);
    }
    if (peek() == ';') {
        advance();
        return;
    }
    for (;;) {
        Position at = position();
        Declarator d = parse_declarator(s, 0, false);
        if (d.func_index >= 0 && d.has_params) {
            if (s.is_typedef) fail(85);
            Func& f = funcs_[std::size_t(d.func_index)];
            bool definition = peek() == '{';
            if (definition && f.body != 0) fail(47);
            if (definition || !f.declared) {
                f.ret = d.type;
                f.has_return_type = s.base;
                f.prototype = d.prototype;
                f.variadic = d.variadic;
                f.params = d.params;
                f.declared = true;
                f.at = at;
            }
            if (definition) {
                bind_function(d.func_index, d);
                return;
            }
            if (peek() != ';' && peek() != ',') fail(9);
        } else if (d.has_params) {
            fail(84);
        } else {
            check_redeclared(d.id, 0, Var::global);
            Var v;
            v.id = d.id;
            v.type = d.type;
            v.level = 0;
            if (d.empty_dim) {
                if (peek() != '=') fail(29);
                std::uint32_t save = pc_;
                advance();
                v.type.dims[0] = initializer_count(pc_, v.type);
                pc_ = save;
            }
            if (s.is_typedef) {
                if (peek() == '=') fail(26);
                v.kind = Var::type_name;
                std::int32_t idx = enter_var(v, at);
                global_by_id_[std::size_t(d.id)] = idx + 1;
            } else {
                v.kind = Var::global;
                if (v.type.base == kVoid && v.type.ind == 0 && !v.type.func) fail(55);
                v.addr = allocate_data(v.type.size());
                std::int32_t idx = enter_var(v, at);
                global_by_id_[std::size_t(d.id)] = idx + 1;
                if (peek() == '=') {
                    advance();
                    run_initializer(idx, v.addr);
                }
            }
        }
        if (peek() == ',') {
            advance();
            continue;
        }
        expect(';', 23);
        return;
    }
}

void Interp::bind_program() {
    pc_ = 0;
    decl_space_used_ = 0;
    while (peek() != tok::kEnd) declare_file_level();
}

void Interp::bind_function(std::int32_t index, Declarator& d) {
    Func& f = funcs_[std::size_t(index)];
    f.body = pc_;
    binding_func_ = index;
    bind_scope_open_ = pc_;
    bind_scope_close_ = match(pc_);
    std::size_t scope_mark = scope_.size();
    std::uint32_t off = 0;
    for (Param& p : f.params) {
        std::int32_t id = p.var;
        Var v;
        v.kind = Var::param;
        v.type = p.type;
        v.addr = off;
        v.level = 2;
        v.id = id;
        if (id != 0) check_redeclared(id, 2, Var::param);
        p.var = enter_var(v, position());
        scope_.push_back(p.var);
        off += p.type.size();
    }
    (void)d;
    f.params_size = off;
    // Labels of this function, so that forward gotos resolve.
    std::uint32_t close = match(pc_);
    std::int32_t setjmp_id = front_.identifiers.find("setjmp").value_or(-1);
    // setjmp is named as a plain identifier, or as a function when a
    // prototype (SETJMP.H) declared it.
    for (std::uint32_t at = pc_; at < close; at += tsize(at)) {
        const std::uint8_t c = tokens_[at];
        if (c != tok::kIdent && c != tok::kFuncRef) continue;
        const std::int32_t operand = front::get_i32(&tokens_[at + 1]);
        const std::int32_t id = c == tok::kIdent ? operand : funcs_[std::size_t(operand)].id;
        if (id == setjmp_id) f.uses_setjmp = true;
    }
    bind_locals_ = 0;
    bind_locals_max_ = 0;
    bind_block(1);
    funcs_[std::size_t(index)].locals_size = bind_locals_max_;
    scope_.resize(scope_mark);
    binding_func_ = -1;
    bind_scope_open_ = bind_scope_close_ = 0;
}

void Interp::declare_locals(int level, BlockInfo& info) {
    DeclSpecifiers s = parse_spec(level);
    if (peek() == ';') {
        advance();
        return;
    }
    for (;;) {
        Position at = position();
        Declarator d = parse_declarator(s, level, false);
        if (d.has_params) {
            // A prototype inside a block declares nothing new here.
        } else {
            check_redeclared(d.id, level, Var::local);
            Var v;
            v.id = d.id;
            v.type = d.type;
            v.level = level;
            if (d.empty_dim) {
                if (peek() != '=') fail(29);
                std::uint32_t save = pc_;
                advance();
                v.type.dims[0] = initializer_count(pc_, v.type);
                pc_ = save;
            }
            if (s.is_typedef) {
                if (peek() == '=') fail(26);
                v.kind = Var::type_name;
                scope_.push_back(enter_var(v, at));
            } else if (s.is_static) {
                v.kind = Var::static_local;
                v.addr = allocate_data(v.type.size());
                std::int32_t idx = enter_var(v, at);
                scope_.push_back(idx);
                if (peek() == '=') {
                    advance();
                    std::uint32_t start = pc_;
                    skip_initializer();
                    std::uint32_t end = pc_;
                    std::uint8_t prev = '=';
                    for (std::uint32_t a = start; a < end; a += tsize(a)) {
                        if (tokens_[a] == tok::kIdent) rewrite_identifier(a, prev);
                        if (!skippable(tokens_[a])) prev = tokens_[a];
                    }
                    pc_ = start;
                    Frame* saved = frame_;
                    frame_ = nullptr;
                    run_initializer(idx, v.addr);
                    frame_ = saved;
                }
            } else {
                v.kind = Var::local;
                if (v.type.base == kVoid && v.type.ind == 0 && !v.type.func) fail(55);
                v.addr = bind_locals_;
                std::uint64_t end = std::uint64_t(bind_locals_) + v.type.size();
                if (end > limits_.data_space) fail(58);
                bind_locals_ = std::uint32_t(end);
                bind_locals_max_ = std::max(bind_locals_max_, bind_locals_);
                std::int32_t idx = enter_var(v, at);
                scope_.push_back(idx);
                if (peek() == '=') {
                    advance();
                    settle();
                    info.inits.emplace_back(idx, pc_);
                    std::uint32_t start = pc_;
                    skip_initializer();
                    std::uint8_t prev = '=';
                    for (std::uint32_t a = start; a < pc_; a += tsize(a)) {
                        if (tokens_[a] == tok::kIdent) rewrite_identifier(a, prev);
                        if (!skippable(tokens_[a])) prev = tokens_[a];
                    }
                }
            }
        }
        if (peek() == ',') {
            advance();
            continue;
        }
        expect(';', 23);
        return;
    }
}

void Interp::bind_block(int level) {
    DepthGuard guard(*this);
    std::uint32_t open = pc_;
    std::uint32_t close = match(open);
    advance();
    BlockInfo info;
    std::size_t scope_mark = scope_.size();
    std::uint32_t locals_mark = bind_locals_;
    const std::uint32_t outer_open = bind_scope_open_, outer_close = bind_scope_close_;
    bind_scope_open_ = open;
    bind_scope_close_ = close;
    while (starts_declaration()) declare_locals(level + 1, info);
    info.statements = pc_;
    blocks_.push_back(std::move(info));
    block_at_[open] = std::int32_t(blocks_.size() - 1);
    bind_statements_until(close, level + 1);
    pc_ = close + 1;
    scope_.resize(scope_mark);
    bind_locals_ = locals_mark;
    bind_scope_open_ = outer_open;
    bind_scope_close_ = outer_close;
}

void Interp::bind_statements_until(std::uint32_t close, int level) {
    std::uint8_t prev = '{';
    while (pc_ < close) {
        std::uint32_t at = pc_;
        std::uint8_t c = tokens_[at];
        if (skippable(c)) {
            if (c == tok::kLabel) prev = ':';
            pc_ += tsize(at);
            continue;
        }
        if (c == '{') {
            bind_block(level);
            prev = '}';
            continue;
        }
        bool statement_start = prev == ';' || prev == '{' || prev == '}' || prev == ':';
        if (statement_start && tok::starts_declaration(c)) fail(41);
        if (c == tok::kIdent) {
            rewrite_identifier(at, prev);
        }
        prev = tokens_[at];
        pc_ += tsize(at);
    }
}

void Interp::rewrite_identifier(std::uint32_t at, std::uint8_t prev) {
    std::int32_t id = front::get_i32(&tokens_[at + 1]);
    if (prev == '.' || prev == tok::kArrow || prev == tok::kStruct || prev == tok::kUnion || prev == tok::kEnum) return;
    if (prev == tok::kGoto) {
        auto label = front_.labels.find(binding_func_, id);
        if (!label) return;  // an unknown label ends the run when the goto runs
        Var v;
        v.id = id;
        v.kind = Var::label;
        v.addr = front_.labels[*label].offset;
        v.level = 1;
        std::int32_t idx = enter_var(v, position_at(at));
        tokens_[at] = tok::kBound;
        front::put_i32(&tokens_[at + 1], idx);
        return;
    }
    std::int32_t v = lookup(id);
    if (v >= 0) {
        tokens_[at] = tok::kBound;
        front::put_i32(&tokens_[at + 1], v);
        return;
    }
    if (auto f = front_.functions.find(id)) {
        tokens_[at] = tok::kFuncRef;
        front::put_i32(&tokens_[at + 1], *f);
    }
}

}  // namespace tarnwick::kernelc
