// Statements: executed at the cursor; loops rewind it, branches not taken
// are stepped over.
#include <algorithm>

#include "engine/interp.h"
#include "vme/builtin_tables.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {
bool is_declaration_keyword(std::uint8_t c) {
    switch (c) {
        case tok::kChar:
        case tok::kInt:
        case tok::kLong:
        case tok::kInt64:
        case tok::kFloat:
        case tok::kDouble:
        case tok::kVoid:
        case tok::kStruct:
        case tok::kUnion:
        case tok::kEnum:
        case tok::kTypedef:
        case tok::kStatic: return true;
        default: return false;
    }
}
}  // namespace

void Interp::hook() {
    if (limits_.max_statements != 0 && --statements_left_ == 0) fail(60);
    // Occurrences the driver recorded reach the program's queues between
    // statements (handlers run only inside Background_Processing).
    if (host_.deliveries_waiting()) vme::deliver(*this, false);
    if (host_.hook_active() && host_.statement_hook(position())) throw RunExit{-1, true};
}

void Interp::statement() {
    DepthGuard guard(*this);
    std::uint8_t c = peek();
    // case and default labels only mark places once a switch body runs.
    while (c == tok::kCase || c == tok::kDefault) {
        if (frame_->switch_depth == 0) fail(c == tok::kCase ? 82 : 81);
        if (c == tok::kCase) {
            skip_case_label();
        } else {
            advance();
            expect(':', 39);
        }
        c = peek();
        if (c == '}') return;  // a label that ends its block labels nothing
    }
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
        case tok::kElse: fail(79);
        case ')':
        case ']': fail(38);
        case '}':
        case tok::kEnd: fail(6);
        default: break;
    }
    if (is_declaration_keyword(c)) fail(41);
    expr();
    --sp_;
    expect(';', 23);
}

// Enters the statement at the cursor so that execution starts at `target`,
// a position inside it: each enclosing statement is entered the way control
// would be inside it at that point, and carries on normally afterwards.
void Interp::resume_statement(std::uint32_t target) {
    DepthGuard guard(*this);
    for (;;) {
        settle();
        if (target <= pc_) {  // the target is this statement itself
            statement();
            return;
        }
        switch (tokens_[pc_]) {
            case '{': block(target); return;
            case tok::kIf: exec_if(target); return;
            case tok::kWhile: exec_while(target); return;
            case tok::kDo: exec_do(target); return;
            case tok::kFor: exec_for(target); return;
            case tok::kSwitch: exec_switch(target); return;
            case tok::kCase: skip_case_label(); continue;
            case tok::kDefault:
                advance();
                expect(':', 39);
                continue;
            default:  // a simple statement holds no label
                statement();
                return;
        }
    }
}

// From the start of a statement of a block, moves the cursor to the start of
// the statement that holds `target`, or to the block's closing brace when
// the target is a label just before it.
void Interp::seek_child(std::uint32_t target, std::uint32_t close) {
    for (;;) {
        settle();
        if (pc_ >= close || target <= pc_) return;
        const std::uint32_t start = pc_;
        skip_statement();
        if (target < pc_) {
            pc_ = start;
            return;
        }
    }
}

void Interp::block(std::uint32_t resume) {
    const std::uint32_t open = pc_;
    const std::int32_t bi = block_at_[open];
    if (bi < 0) fail(11);
    const std::uint32_t close = match(open);
    const BlockInfo& info = blocks_[std::size_t(bi)];
    const bool guarded = frame_->func->uses_setjmp;
    if (resume == 0 && !guarded) {
        for (const auto& [var, at] : info.inits) {
            pc_ = at;
            run_initializer(var, frame_->locals + vars_[std::size_t(var)].addr);
        }
    }
    pc_ = info.statements;
    if (resume != 0) seek_child(resume, close);
    // A goto to a label of this block (at any depth) re-enters the statement
    // that holds the label; one to a label elsewhere leaves the block.
    auto catches_jump = [&] {
        if (flow_ != Flow::jump || jump_target_ <= open || jump_target_ > close) return false;
        flow_ = Flow::normal;
        resume = jump_target_;
        pc_ = info.statements;
        seek_child(resume, close);
        return true;
    };
    if (!guarded) {
        for (;;) {
            settle();
            if (pc_ >= close) break;
            std::uint32_t top_mark = data_top_;
            if (resume != 0) {
                const std::uint32_t target = resume;
                resume = 0;
                resume_statement(target);
            } else {
                statement();
            }
            data_top_ = top_mark;
            if (flow_ != Flow::normal) {
                if (catches_jump()) continue;
                if (flow_ == Flow::ret || flow_ == Flow::jump) return;
                break;
            }
        }
        pc_ = close + 1;
        return;
    }

    // A function that calls setjmp: every initializer and statement is a
    // place longjmp may resume, as long as this block activation lives.
    const std::uint64_t serial = ++block_serial_;
    struct Cleanup {
        Interp& in;
        std::uint64_t serial, outer_block;
        std::uint32_t outer_statement;
        int outer_init;
        ~Cleanup() {
            std::erase_if(in.jump_points_, [this](const JumpPoint& j) { return j.block == serial; });
            in.current_block_ = outer_block;
            in.current_statement_ = outer_statement;
            in.current_init_ = outer_init;
        }
    } cleanup{*this, serial, current_block_, current_statement_, current_init_};
    // The initializers run first (none when a goto enters the block).
    std::size_t init = resume == 0 ? 0 : info.inits.size();
    for (;;) {
        const bool initializing = init < info.inits.size();
        if (!initializing) {
            settle();
            if (pc_ >= close) break;
        }
        std::uint32_t top_mark = data_top_;
        current_block_ = serial;
        current_statement_ = initializing ? info.inits[init].second : pc_;
        current_init_ = initializing ? int(init) : -1;
        stmt_sp_ = sp_;
        stmt_data_ = data_top_;
        stmt_frames_ = int(frames_.size());
        try {
            if (initializing) {
                const auto [var, at] = info.inits[init];
                pc_ = at;
                run_initializer(var, frame_->locals + vars_[std::size_t(var)].addr);
            } else if (resume != 0) {
                const std::uint32_t target = resume;
                resume = 0;
                resume_statement(target);
            } else {
                statement();
            }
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
            init = it->init >= 0 ? std::size_t(it->init) : info.inits.size();
            resume_pending_ = true;
            resume_value_ = j.value == 0 ? 1 : j.value;
            continue;
        }
        if (initializing) {
            if (++init == info.inits.size()) pc_ = info.statements;
            continue;
        }
        data_top_ = top_mark;
        current_block_ = serial;
        if (flow_ != Flow::normal) {
            if (catches_jump()) continue;
            if (flow_ == Flow::ret || flow_ == Flow::jump) return;
            break;
        }
    }
    pc_ = close + 1;
}

// Steps over "case expr :" without evaluating it.
void Interp::skip_case_label() {
    advance();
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
            {
                // Looking for "else" must not carry the end past a label that
                // follows the statement: a goto to it would seem to land inside.
                const std::uint32_t end = pc_;
                if (peek() == tok::kElse) {
                    advance();
                    skip_statement();
                } else {
                    pc_ = end;
                }
            }
            break;
        case tok::kWhile:
        case tok::kFor:
        case tok::kSwitch:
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
        case tok::kCase:
        case tok::kDefault:  // a label and the statement it labels
            if (tokens_[start] == tok::kCase) {
                skip_case_label();
            } else {
                advance();
                expect(':', 39);
            }
            if (peek() != '}') skip_statement();
            break;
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

void Interp::exec_if(std::uint32_t resume) {
    advance();
    if (peek() != '(') fail(37);
    if (resume != 0) {  // the target is in one of the branches
        pc_ = match(pc_) + 1;
        const std::uint32_t then_at = pc_;
        skip_statement();
        if (resume < pc_) {
            pc_ = then_at;
            resume_statement(resume);
            if (flow_ == Flow::normal && peek() == tok::kElse) {
                advance();
                skip_statement();
            }
        } else if (peek() == tok::kElse) {
            advance();
            resume_statement(resume);
        }
        return;
    }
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

void Interp::exec_while(std::uint32_t resume) {
    advance();
    if (peek() != '(') fail(37);
    const std::uint32_t lp = pc_, rp = match(lp);
    ++frame_->loop_depth;
    for (;;) {
        if (resume != 0) {  // entered inside the body: the condition comes after it
            pc_ = rp + 1;
            const std::uint32_t target = resume;
            resume = 0;
            resume_statement(target);
        } else {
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
        }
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

void Interp::exec_do(std::uint32_t resume) {
    advance();
    settle();
    const std::uint32_t body = pc_;
    ++frame_->loop_depth;
    for (;;) {
        pc_ = body;
        if (resume != 0) {
            const std::uint32_t target = resume;
            resume = 0;
            resume_statement(target);
        } else {
            statement();
        }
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

void Interp::exec_for(std::uint32_t resume) {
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
    if (resume == 0) {
        pc_ = lp + 1;
        if (peek() != ';') {
            expr();
            --sp_;
        }
        settle();
        if (pc_ != semi[0]) fail(23);
    }
    ++frame_->loop_depth;
    for (;;) {
        if (resume != 0) {  // entered inside the body: the step comes after it
            pc_ = rp + 1;
            const std::uint32_t target = resume;
            resume = 0;
            resume_statement(target);
        } else {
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
        }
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

// The labels of a switch body in textual order, found once: those of
// nested switches belong to them.  A second default is error 83.
const std::vector<std::uint32_t>& Interp::switch_labels(BlockInfo& body, std::uint32_t close) {
    if (body.labels_known) return body.labels;
    const std::uint32_t saved = pc_;
    std::vector<std::uint32_t> labels;
    bool seen_default = false;
    for (std::uint32_t at = body.statements; at < close;) {
        const std::uint8_t c = tokens_[at];
        if (c == tok::kSwitch) {
            pc_ = at;
            skip_statement();
            at = pc_;
            continue;
        }
        if (c == tok::kCase || c == tok::kDefault) {
            if (c == tok::kDefault) {
                if (seen_default) {
                    pc_ = at;
                    fail(83);
                }
                seen_default = true;
            }
            labels.push_back(at);
        }
        at += tsize(at);
    }
    pc_ = saved;
    body.labels = std::move(labels);
    body.labels_known = true;
    return body.labels;
}

void Interp::exec_switch(std::uint32_t resume) {
    advance();
    if (peek() != '(') fail(37);
    std::int32_t sv = 0;
    if (resume != 0) {  // a goto into the body: no case is tested
        pc_ = match(pc_) + 1;
    } else {
        advance();
        expr();
        Value v = pop();
        rvalue(v);
        if (!v.type.is_arith()) fail(80);
        sv = to_i32(v);
        expect(')', 16);
    }
    if (peek() != '{') fail(9);
    const std::uint32_t open = pc_, close = match(open);
    const std::int32_t bi = block_at_[open];
    if (bi < 0) fail(80);
    std::uint32_t start = resume;
    if (resume == 0) {
        // Labels in textual order: each case value is evaluated when reached;
        // the first that matches, or a default reached before any match, is
        // where execution starts.
        for (const std::uint32_t at : switch_labels(blocks_[std::size_t(bi)], close)) {
            if (tokens_[at] == tok::kDefault) {
                start = at;
                break;
            }
            pc_ = at;
            advance();
            conditional();
            Value cv = pop();
            rvalue(cv);
            if (!cv.type.is_arith()) fail(80);
            expect(':', 39);
            if (to_i32(cv) == sv) {
                start = at;
                break;
            }
        }
        if (start == 0) {
            pc_ = close + 1;
            return;
        }
    }
    pc_ = open;
    ++frame_->switch_depth;
    block(start);
    --frame_->switch_depth;
    if (flow_ == Flow::brk) flow_ = Flow::normal;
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
