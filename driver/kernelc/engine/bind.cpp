// The binding pass: declarations, layout, initializers and the rewriting of
// bound names into 'D' tokens, done once before main runs.
#include <algorithm>
#include <cstring>

#include "engine/interp.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {
bool is_type_keyword(std::uint8_t c) {
  switch (c) {
    case tok::kChar: case tok::kInt: case tok::kLong: case tok::kInt64: case tok::kFloat: case tok::kDouble:
    case tok::kVoid: case tok::kStruct: case tok::kUnion: case tok::kEnum: case tok::kTypedef: case tok::kStatic:
    case tok::kConst: case tok::kVolatile:
      return true;
    default:
      return false;
  }
}
}  // namespace

std::int32_t Interp::enter_var(Var v, Position at) {
  if (vars_.size() + tags_.size() >= limits_.variable_records) raise_error(56, at);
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

bool Interp::starts_declaration() {
  std::uint8_t c = peek();
  if (is_type_keyword(c)) return true;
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
      case tok::kTypedef: s.is_typedef = s.any = true; advance(); continue;
      case tok::kStatic: s.is_static = s.any = true; advance(); continue;
      case tok::kConst: s.type.is_const = true; s.any = true; advance(); continue;
      case tok::kVolatile: s.any = true; advance(); continue;
      case tok::kChar: case tok::kInt: case tok::kLong: case tok::kInt64: case tok::kFloat: case tok::kDouble:
      case tok::kVoid: {
        Base b = c == tok::kChar ? kChar : c == tok::kInt ? kInt : c == tok::kLong ? kLong
               : c == tok::kInt64 ? kInt64 : c == tok::kVoid ? kVoid : kDouble;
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
      case tok::kStruct: case tok::kUnion:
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
      case tok::kIdent: case tok::kBound: {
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
      default:
        break;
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
      if (k == tok::kIntConst || k == tok::kLongConst) value = opnd32();
      else if (k == tok::kCharConst) value = std::int8_t(tk()[pc_ + 1]);
      else fail(43);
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
    if (level == 0) global_by_id_[std::size_t(id)] = idx + 1;
    else scope_.push_back(idx);
    value = std::int32_t(std::uint32_t(value) + 1);
    if (peek() == ',') advance();
    else if (peek() != '}') fail(43);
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
      if (t.ndim > 0) t.points_to_array = true;
      else t.ind = std::uint8_t(t.ind + 1);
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

// Number of elements a brace list or string gives an array declared with
// an empty first dimension.
static std::uint32_t count_initializer(const std::vector<std::uint8_t>&, std::uint32_t, std::uint32_t);

// Scalars in one element of the outermost dimension.
static std::uint32_t inner_count(const Type& t) {
  std::uint32_t n = 1;
  for (int i = 1; i < t.ndim; ++i) n *= t.dims[std::size_t(i)];
  return n;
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
        v.type.dims[0] = count_initializer(tokens_, pc_, inner_count(v.type));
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

// Elements of an array whose first dimension the initializer gives: the
// brace list's entries, or for a flat list of an array of arrays, the
// entries divided among the inner arrays (inner = their element count).
static std::uint32_t count_initializer(const std::vector<std::uint8_t>& t, std::uint32_t at, std::uint32_t inner) {
  // Leading markers are passed over by the caller's peek; look for the
  // first significant byte here.
  auto sig = [&](std::uint32_t a) {
    for (;;) {
      std::uint8_t c = t[a];
      if (c == tok::kPosition) a += 6;
      else if (c == ' ' || c == '5' || c == '6' || c == '7') a += 1;
      else if (c == tok::kLabel) a += 5;
      else return a;
    }
  };
  at = sig(at);
  if (t[at] == tok::kString) return std::uint32_t(t[at + 1]) - 2 + 1;
  if (t[at] != '{') return 1;
  std::uint32_t n = 0;
  bool any = false;
  int depth = 0;
  const bool flat = inner > 1 && t[sig(at + 1)] != '{' && t[sig(at + 1)] != tok::kString;
  for (std::uint32_t a = at + 1;; ) {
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

void Interp::bind_program() {
  pc_ = 0;
  decl_space_used_ = 0;
  while (peek() != tok::kEnd) declare_file_level();
}

void Interp::bind_function(std::int32_t index, Declarator& d) {
  Func& f = funcs_[std::size_t(index)];
  f.body = pc_;
  binding_func_ = index;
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
        v.type.dims[0] = count_initializer(tokens_, pc_, inner_count(v.type));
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
  while (starts_declaration()) declare_locals(level + 1, info);
  info.statements = pc_;
  blocks_.push_back(std::move(info));
  block_at_[open] = std::int32_t(blocks_.size() - 1);
  bind_statements_until(close, level + 1);
  pc_ = close + 1;
  scope_.resize(scope_mark);
  bind_locals_ = locals_mark;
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
    if (statement_start && is_type_keyword(c)) fail(41);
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

// ---- initializers

void Interp::run_initializer(std::int32_t var, std::uint32_t addr) {
  const Type t = vars_[std::size_t(var)].type;
  if (t.is_array() || t.is_aggregate()) std::memset(write_range(addr, t.size()), 0, t.size());
  init_object(t, addr, true);
}

void Interp::init_scalar(const Type& t, std::uint32_t addr) {
  if (peek() == '{') fail(26);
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
      // struct s a = b;
      assign();
      Value v = pop();
      rvalue(v);
      Value target;
      target.type = t;
      target.addr = addr;
      target.lvalue = true;
      store(target, v);
      return;
    }
    if (top) fail(26);
  }
  bool braced = peek() == '{';
  if (braced) advance();
  // Sub-objects in order: array elements or members (a union takes its first).
  std::uint32_t count;
  if (t.is_array()) count = t.dims[0];
  else count = t.base == kUnion ? std::min<std::uint32_t>(1, std::uint32_t(tags_[t.tag - 1u].members.size()))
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
    if (e.is_array() || e.is_aggregate()) init_object(e, addr + off, false);
    else init_scalar(e, addr + off);
    if (i + 1 == count && !braced) break;
    if (peek() == ',') advance();
    else break;
  }
  if (braced) {
    if (peek() == ',') advance();
    if (peek() != '}') fail(26);
    advance();
  }
}

Type Interp::parse_type_name() {
  DeclSpecifiers s = parse_spec(1);
  if (!s.base) fail(55);
  Declarator d = parse_declarator(s, 1, true);
  return d.type;
}

}  // namespace tarnwick::kernelc
