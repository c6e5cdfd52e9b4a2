// Statements: executed at the cursor; loops rewind it, branches not taken
// are stepped over.
#include <algorithm>

#include "engine/interp.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {
bool is_declaration_keyword(std::uint8_t c) {
  switch (c) {
    case tok::kChar: case tok::kInt: case tok::kLong: case tok::kInt64: case tok::kFloat: case tok::kDouble:
    case tok::kVoid: case tok::kStruct: case tok::kUnion: case tok::kEnum: case tok::kTypedef: case tok::kStatic:
      return true;
    default:
      return false;
  }
}
}  // namespace

void Interp::hook() {
  if (limits_.max_statements != 0 && --statements_left_ == 0) fail(60);
  if (host_.hook_active() && host_.statement_hook(position())) throw RunExit{-1, true};
}

void Interp::statement() {
  DepthGuard guard(*this);
  std::uint8_t c = peek();
  if (c == '{') {
    block();
    return;
  }
  hook();
  switch (c) {
    case tok::kIf: exec_if(); return;
    case tok::kWhile: exec_while(); return;
    case tok::kDo: exec_do(); return;
    case tok::kFor: exec_for(); return;
    case tok::kSwitch: exec_switch(); return;
    case tok::kReturn: exec_return(); return;
    case tok::kGoto: exec_goto(); return;
    case tok::kBreak:
      if (frame_->loop_depth == 0 && frame_->switch_depth == 0) fail(30);
      advance();
      expect(';', 23);
      flow_ = Flow::brk;
      return;
    case tok::kContinue:
      if (frame_->loop_depth == 0) fail(31);
      advance();
      expect(';', 23);
      flow_ = Flow::cont;
      return;
    case ';': advance(); return;
    case tok::kCase: fail(82);
    case tok::kDefault: fail(81);
    case tok::kElse: fail(79);
    case ')': case ']': fail(38);
    case '}': case tok::kEnd: fail(6);
    default:
      break;
  }
  if (is_declaration_keyword(c)) fail(41);
  expr();
  --sp_;
  expect(';', 23);
}

void Interp::block() {
  const std::uint32_t open = pc_;
  const std::int32_t bi = block_at_[open];
  if (bi < 0) fail(11);
  const std::uint32_t close = match(open);
  const BlockInfo& info = blocks_[std::size_t(bi)];
  for (const auto& [var, at] : info.inits) {
    pc_ = at;
    run_initializer(var, frame_->locals + vars_[std::size_t(var)].addr);
  }
  pc_ = info.statements;
  const bool guarded = frame_->func->uses_setjmp;
  if (!guarded) {
    for (;;) {
      settle();
      if (pc_ >= close) break;
      if (tokens_[pc_] == '}') {  // end of a nested block entered by goto
        advance();
        continue;
      }
      std::uint32_t top_mark = data_top_;
      statement();
      data_top_ = top_mark;
      if (flow_ != Flow::normal) {
        if (flow_ == Flow::jump && jump_target_ > open && jump_target_ < close) {
          flow_ = Flow::normal;
          pc_ = jump_target_;
          continue;
        }
        if (flow_ == Flow::ret || flow_ == Flow::jump) return;
        break;
      }
    }
    pc_ = close + 1;
    return;
  }

  // A function that calls setjmp: every statement is a place longjmp may
  // resume, as long as this block activation lives.
  const std::uint64_t serial = ++block_serial_;
  const std::uint64_t outer_block = current_block_;
  const std::uint32_t outer_statement = current_statement_;
  struct Cleanup {
    Interp& in;
    std::uint64_t serial, outer_block;
    std::uint32_t outer_statement;
    ~Cleanup() {
      std::erase_if(in.jump_points_, [this](const JumpPoint& j) { return j.block == serial; });
      in.current_block_ = outer_block;
      in.current_statement_ = outer_statement;
    }
  } cleanup{*this, serial, outer_block, outer_statement};
  for (;;) {
    settle();
    if (pc_ >= close) break;
    if (tokens_[pc_] == '}') {
      advance();
      continue;
    }
    std::uint32_t top_mark = data_top_;
    current_block_ = serial;
    current_statement_ = pc_;
    stmt_sp_ = sp_;
    stmt_data_ = data_top_;
    stmt_frames_ = int(frames_.size());
    try {
      statement();
    } catch (const LongJump& j) {
      auto it = std::find_if(jump_points_.begin(), jump_points_.end(),
                             [&](const JumpPoint& p) { return p.serial == j.serial; });
      if (it == jump_points_.end() || it->block != serial) throw;
      sp_ = it->sp;
      data_top_ = it->data_top;
      frames_.resize(std::size_t(it->frame_count));
      frame_ = &frames_.back();
      frame_->loop_depth = it->loop_depth;
      frame_->switch_depth = it->switch_depth;
      flow_ = Flow::normal;
      pc_ = it->statement;
      resume_pending_ = true;
      resume_value_ = j.value == 0 ? 1 : j.value;
      continue;
    }
    data_top_ = top_mark;
    current_block_ = serial;
    if (flow_ != Flow::normal) {
      if (flow_ == Flow::jump && jump_target_ > open && jump_target_ < close) {
        flow_ = Flow::normal;
        pc_ = jump_target_;
        continue;
      }
      if (flow_ == Flow::ret || flow_ == Flow::jump) return;
      break;
    }
  }
  pc_ = close + 1;
}

void Interp::skip_statement() {
  DepthGuard guard(*this);
  settle();
  const std::uint32_t start = pc_;
  if (stmt_end_[start]) {
    pc_ = stmt_end_[start];
    return;
  }
  switch (tokens_[start]) {
    case '{': pc_ = match(start) + 1; break;
    case tok::kIf:
      advance();
      if (peek() != '(') fail(37);
      pc_ = match(pc_) + 1;
      skip_statement();
      if (peek() == tok::kElse) {
        advance();
        skip_statement();
      }
      break;
    case tok::kWhile: case tok::kFor: case tok::kSwitch:
      advance();
      if (peek() != '(') fail(37);
      pc_ = match(pc_) + 1;
      skip_statement();
      break;
    case tok::kDo:
      advance();
      skip_statement();
      expect(tok::kWhile, 40);
      if (peek() != '(') fail(37);
      pc_ = match(pc_) + 1;
      expect(';', 23);
      break;
    case tok::kCase: case tok::kDefault: {
      // A label: skip to its ':' and the statement it labels.
      int nest = 0;
      for (;;) {
        std::uint8_t c = peek();
        if (c == '?') ++nest;
        if (c == ':' && nest-- == 0) break;
        if (c == ';' || c == '}' || c == tok::kEnd) fail(39);
        if (c == '(' || c == '[') pc_ = match(pc_);
        advance();
      }
      advance();
      skip_statement();
      break;
    }
    default:
      for (;;) {
        std::uint8_t c = peek();
        if (c == ';') break;
        if (c == '}' || c == tok::kEnd) fail(23);
        if (c == '(' || c == '[' || c == '{') pc_ = match(pc_);
        advance();
      }
      advance();
      break;
  }
  stmt_end_[start] = pc_;
}

void Interp::exec_if() {
  advance();
  if (peek() != '(') fail(37);
  advance();
  expr();
  Value v = pop();
  rvalue(v);
  expect(')', 16);
  if (truth(v)) {
    statement();
    if (flow_ != Flow::normal) return;
    if (peek() == tok::kElse) {
      advance();
      skip_statement();
    }
  } else {
    skip_statement();
    if (peek() == tok::kElse) {
      advance();
      statement();
    }
  }
}

void Interp::exec_while() {
  advance();
  if (peek() != '(') fail(37);
  const std::uint32_t lp = pc_, rp = match(lp);
  ++frame_->loop_depth;
  for (;;) {
    pc_ = lp + 1;
    expr();
    Value& v = top();
    rvalue(v);
    bool t = truth(v);
    --sp_;
    settle();
    if (pc_ != rp) fail(16);
    advance();
    if (!t) {
      skip_statement();
      break;
    }
    statement();
    if (flow_ == Flow::normal) continue;
    if (flow_ == Flow::cont) {
      flow_ = Flow::normal;
      continue;
    }
    if (flow_ == Flow::brk) {
      flow_ = Flow::normal;
      pc_ = rp + 1;
      skip_statement();
    }
    break;
  }
  --frame_->loop_depth;
}

void Interp::exec_do() {
  advance();
  settle();
  const std::uint32_t body = pc_;
  ++frame_->loop_depth;
  for (;;) {
    pc_ = body;
    statement();
    bool leave = false;
    if (flow_ == Flow::cont) {
      flow_ = Flow::normal;
      pc_ = body;
      skip_statement();
    } else if (flow_ == Flow::brk) {
      flow_ = Flow::normal;
      leave = true;
      pc_ = body;
      skip_statement();
    } else if (flow_ != Flow::normal) {
      break;
    }
    expect(tok::kWhile, 40);
    if (peek() != '(') fail(37);
    const std::uint32_t rp = match(pc_);
    if (leave) {
      pc_ = rp + 1;
      expect(';', 23);
      break;
    }
    advance();
    expr();
    Value& v = top();
    rvalue(v);
    bool t = truth(v);
    --sp_;
    settle();
    if (pc_ != rp) fail(16);
    advance();
    expect(';', 23);
    if (!t) break;
  }
  --frame_->loop_depth;
}

void Interp::exec_for() {
  advance();
  if (peek() != '(') fail(37);
  const std::uint32_t lp = pc_, rp = match(lp);
  // The two ';' of the header.
  std::uint32_t semi[2] = {0, 0};
  int found = 0;
  pc_ = lp + 1;
  while (found < 2) {
    std::uint8_t c = peek();
    if (pc_ >= rp) fail(23);
    if (c == ';') semi[found++] = pc_;
    if (c == '(' || c == '[' || c == '{') pc_ = match(pc_);
    advance();
  }
  pc_ = lp + 1;
  if (peek() != ';') {
    expr();
    --sp_;
  }
  settle();
  if (pc_ != semi[0]) fail(23);
  ++frame_->loop_depth;
  for (;;) {
    pc_ = semi[0] + 1;
    if (peek() != ';') {
      expr();
      Value& v = top();
      rvalue(v);
      bool t = truth(v);
      --sp_;
      settle();
      if (pc_ != semi[1]) fail(23);
      if (!t) break;
    }
    pc_ = rp + 1;
    statement();
    if (flow_ == Flow::cont) {
      flow_ = Flow::normal;
    } else if (flow_ == Flow::brk) {
      flow_ = Flow::normal;
      break;
    } else if (flow_ != Flow::normal) {
      --frame_->loop_depth;
      return;
    }
    pc_ = semi[1] + 1;
    if (peek() != ')') {
      expr();
      --sp_;
      settle();
      if (pc_ != rp) fail(16);
    }
  }
  --frame_->loop_depth;
  pc_ = rp + 1;
  skip_statement();
}

void Interp::exec_switch() {
  advance();
  if (peek() != '(') fail(37);
  advance();
  expr();
  Value v = pop();
  rvalue(v);
  if (!v.type.is_arith()) fail(80);
  const std::int32_t sv = to_i32(v);
  expect(')', 16);
  if (peek() != '{') fail(9);
  const std::uint32_t open = pc_, close = match(open);
  const std::int32_t bi = block_at_[open];
  if (bi < 0) fail(80);
  pc_ = blocks_[std::size_t(bi)].statements;
  ++frame_->switch_depth;
  bool running = false, seen_default = false;
  for (;;) {
    settle();
    if (pc_ >= close) break;
    std::uint8_t c = tokens_[pc_];
    if (c == tok::kCase) {
      advance();
      if (running) {
        // Falling through: the label's expression is not evaluated.
        int nest = 0;
        for (;;) {
          std::uint8_t k = peek();
          if (k == '?') ++nest;
          if (k == ':' && nest-- == 0) break;
          if (k == ';' || k == '}' || k == tok::kEnd) fail(39);
          if (k == '(' || k == '[') pc_ = match(pc_);
          advance();
        }
        advance();
        continue;
      }
      conditional();
      Value cv = pop();
      rvalue(cv);
      if (!cv.type.is_arith()) fail(80);
      expect(':', 39);
      if (to_i32(cv) == sv) running = true;
      continue;
    }
    if (c == tok::kDefault) {
      advance();
      expect(':', 39);
      if (seen_default) fail(83);
      seen_default = true;
      running = true;
      continue;
    }
    if (!running) {
      skip_statement();
      continue;
    }
    std::uint32_t top_mark = data_top_;
    statement();
    data_top_ = top_mark;
    if (flow_ == Flow::jump && jump_target_ > open && jump_target_ < close) {
      flow_ = Flow::normal;
      pc_ = jump_target_;
      continue;
    }
    if (flow_ != Flow::normal) break;
  }
  --frame_->switch_depth;
  if (flow_ == Flow::brk) flow_ = Flow::normal;
  if (flow_ == Flow::normal || flow_ == Flow::cont) pc_ = close + 1;
}

void Interp::exec_return() {
  advance();
  const Func& f = *frame_->func;
  const bool is_void = f.has_return_type && f.ret.base == kVoid && f.ret.ind == 0;
  if (peek() == ';') {
    if (!is_void && !f.is_main) fail(46);
    advance();
    ret_has_value_ = false;
    flow_ = Flow::ret;
    return;
  }
  if (is_void) fail(44);
  expr();
  ret_ = pop();
  rvalue(ret_);
  expect(';', 23);
  ret_has_value_ = true;
  flow_ = Flow::ret;
}

void Interp::exec_goto() {
  advance();
  if (peek() != tok::kBound) fail(78);
  const Var& v = vars_[std::size_t(opnd32())];
  if (v.kind != Var::label) fail(78);
  advance();
  expect(';', 23);
  jump_target_ = v.addr;
  flow_ = Flow::jump;
}

}  // namespace tarnwick::kernelc
