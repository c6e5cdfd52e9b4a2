// Calls of program functions and built-ins, setjmp and longjmp.
#include <algorithm>
#include <cstring>

#include "engine/builtins.h"
#include "engine/interp.h"

namespace tarnwick::kernelc {

namespace tok = front::tok;

namespace {
constexpr std::uint32_t kJumpMagic = 0x0A0A;
constexpr std::uint32_t kJumpBufferBytes = 8;  // magic, serial

// Bytes an argument beyond the described parameters occupies in the
// argument block (char travels as int, as in C).
std::uint32_t extra_size(const Value& v) {
    const Type& t = v.type;
    if (ptrlike(t) || t.func) return 4;
    if (t.is_aggregate()) return t.size();
    if (t.base == kInt64 || t.base == kDouble) return 8;
    return 4;
}
}  // namespace

void Interp::call() {
    if (const_mode_) fail(76);
    Value callee = pop();
    rvalue(callee);
    if (!callee.type.func) fail(22);
    advance();  // (
    int argc = 0;
    if (peek() != ')') {
        for (;;) {
            assign();
            rvalue(top());
            ++argc;
            if (peek() == ',') {
                advance();
                continue;
            }
            break;
        }
    }
    expect(')', 16);
    std::uint32_t target = std::uint32_t(callee.bits);
    if (target == 0) fail(88);
    if (target >= kBuiltinBase) {
        const BuiltinDef* d = builtins_.by_code(std::int32_t(target - kBuiltinBase));
        if (!d) fail(22);
        call_builtin(*d, argc);
        return;
    }
    if (target >= kFunctionBase && target - kFunctionBase < funcs_.size()) {
        call_function(std::int32_t(target - kFunctionBase), argc);
        return;
    }
    fail(88);
}

bool Interp::argument_fits(const Type& param, const Value& arg) const {
    if (param.is_aggregate()) return arg.type.is_aggregate() && arg.type.tag == param.tag;
    if (param.func) return arg.type.func || (arg.type.is_arith() && to_i64(arg) == 0);
    if (ptrlike(param)) {
        if (arg.type.is_arith()) return to_i64(arg) == 0 && arg.type.base != kDouble;  // a null pointer constant
        if (!ptrlike(arg.type)) return false;
        bool void_ptr = (param.base == kVoid && param.ind == 1) || (arg.type.base == kVoid && arg.type.ind == 1);
        return void_ptr || (param.base == arg.type.base && param.ind == arg.type.ind && param.tag == arg.type.tag);
    }
    // Numeric parameters take any numeric argument.
    return arg.type.is_arith();
}

void Interp::call_builtin(const BuiltinDef& def, int argc) {
    if (argc < def.min_args || (def.max_args >= 0 && argc > def.max_args)) fail(77);
    const int base = sp_ - argc;
    Value result = make_int(0);
    def.fn(*this, std::span<const Value>(stack_.data() + base, std::size_t(argc)), result);
    sp_ = base;
    push(result);
}

void Interp::call_function(std::int32_t index, int argc) {
    const Func& f = funcs_[std::size_t(index)];
    if (f.body == 0) {
        if (f.builtin != 0) {
            const BuiltinDef* d = builtins_.by_code(f.builtin);
            if (d) {
                call_builtin(*d, argc);
                return;
            }
        }
        fail(f.is_main ? 74 : 49);
    }
    const int base = sp_ - argc;
    const std::size_t nparams = f.params.size();
    if (f.prototype) {
        if (std::size_t(argc) < nparams || (!f.variadic && std::size_t(argc) > nparams)) fail(45);
        for (std::size_t i = 0; i < nparams; ++i)
            if (!argument_fits(f.params[i].type, stack_[std::size_t(base) + i])) fail(45);
    }
    DepthGuard guard(*this);
    std::uint32_t extras = 0;
    for (int i = int(nparams); i < argc; ++i) extras += extra_size(stack_[std::size_t(base + i)]);
    const std::uint64_t total = std::uint64_t(f.params_size) + extras + f.locals_size;
    if (total > 0xFFFFFFFFu) fail(58);
    const std::uint32_t level = data_top_;
    const std::uint32_t frame_base = allocate_data(std::uint32_t(total));

    // Arguments, converted to the parameter types; further ones packed after.
    for (std::size_t i = 0; i < nparams && int(i) < argc; ++i) {
        const Var& p = vars_[std::size_t(f.params[i].var)];
        Value target;
        target.type = p.type;
        target.addr = frame_base + p.addr;
        target.lvalue = true;
        store(target, stack_[std::size_t(base) + i]);
    }
    std::uint32_t off = f.params_size;
    for (int i = int(nparams); i < argc; ++i) {
        const Value& a = stack_[std::size_t(base + i)];
        Value target;
        target.addr = frame_base + off;
        target.lvalue = true;
        if (a.type.is_aggregate())
            target.type = a.type;
        else if (ptrlike(a.type) || a.type.func)
            target.type = a.type;
        else if (a.type.base == kInt64 || a.type.base == kDouble)
            target.type = scalar(a.type.base);
        else
            target.type = scalar(kInt);
        store(target, a);
        off += extra_size(a);
    }
    sp_ = base;

    if (frames_.size() >= frames_.capacity()) fail(19);
    Frame fr;
    fr.func = &f;
    fr.index = index;
    fr.args = frame_base;
    fr.locals = frame_base + f.params_size + extras;
    frames_.push_back(fr);
    Frame* caller = frame_;
    frame_ = &frames_.back();
    const std::uint32_t return_pc = pc_;
    const Flow saved_flow = flow_;
    flow_ = Flow::normal;

    pc_ = f.body;
    struct Boundary {  // also reported when longjmp unwinds the call
        Host& host;
        bool report;
        Boundary(Host& h) : host(h), report(h.hook_active()) {
            if (report) host.call_boundary(true);
        }
        ~Boundary() {
            if (report) host.call_boundary(false);
        }
    };
    {
        Boundary boundary(host_);
        block();
    }

    Value result;
    if (flow_ == Flow::ret && ret_has_value_) {
        result = ret_;
    } else {
        const bool is_void = f.has_return_type && f.ret.base == kVoid && f.ret.ind == 0;
        if (f.is_main)
            result = make_int(0);
        else if (flow_ != Flow::ret && !is_void) {
            pc_ = match(f.body);
            fail(46);
        } else {
            result.type = scalar(kVoid);
        }
    }
    frames_.pop_back();
    frame_ = caller;
    flow_ = saved_flow;
    data_top_ = level;
    if (result.type.is_aggregate()) {
        // The returned structure moves to temporary space above the caller's
        // level; it lives until the caller's statement ends.
        const std::uint32_t n = result.type.size();
        const std::uint8_t* src = read_range(result.addr, n);
        std::uint32_t tmp = data_top_;
        if (std::uint64_t(tmp) + n > kDataBase + data_.size()) fail(58);
        std::memmove(&data_[tmp - kDataBase], src, n);
        data_top_ = tmp + n;
        result.addr = tmp;
    }
    pc_ = return_pc;
    push(result);
}

Value Interp::call_program_function(std::uint32_t function, std::span<const Value> args) {
    if (function < kFunctionBase || function >= kBuiltinBase || function - kFunctionBase >= funcs_.size()) fail(22);
    const Value saved_ret = ret_;
    const bool saved_has_value = ret_has_value_;
    const std::uint32_t saved_jump = jump_target_;
    for (const Value& a : args) push(a);
    call_function(std::int32_t(function - kFunctionBase), int(args.size()));
    Value r = pop();
    ret_ = saved_ret;
    ret_has_value_ = saved_has_value;
    jump_target_ = saved_jump;
    return r;
}

Interp::RunState Interp::save_run_state() const {
    return {pc_,         data_top_,      jump_target_, sp_, depth_, flow_, ret_, ret_has_value_,
            const_mode_, frames_.size(), frame_};
}

void Interp::restore_run_state(const RunState& s) {
    pc_ = s.pc;
    sp_ = s.sp;
    data_top_ = s.data_top;
    flow_ = s.flow;
    jump_target_ = s.jump_target;
    ret_ = s.ret;
    ret_has_value_ = s.ret_has_value;
    const_mode_ = s.const_mode;
    depth_ = s.depth;
    frames_.resize(s.frames);
    frame_ = s.frame;
}

Value Interp::call_handler(std::uint32_t function, std::span<const Value> args, std::optional<KcError>& error) {
    error.reset();
    // Everything the call can leave changed when an error ends it half way.
    const RunState saved = save_run_state();
    const int saved_stmt_sp = stmt_sp_, saved_stmt_frames = stmt_frames_;
    const std::uint32_t saved_stmt_data = stmt_data_;
    const std::uint32_t saved_jump_serial = jump_serial_;
    auto restore = [&] {
        restore_run_state(saved);
        stmt_sp_ = saved_stmt_sp;
        stmt_frames_ = saved_stmt_frames;
        stmt_data_ = saved_stmt_data;
        // Jump points the handler made belong to blocks that are gone.
        std::erase_if(jump_points_, [&](const JumpPoint& j) { return j.serial > saved_jump_serial; });
    };
    try {
        const_mode_ = false;
        flow_ = Flow::normal;
        Value r = call_program_function(function, args);
        restore();
        return r;
    } catch (const KcError& e) {
        error = e;
    } catch (const LongJump&) {
        error = KcError(59, position());  // a handler cannot jump out of the wait that called it
    }
    restore();
    return make_int(0);
}

void Interp::setjmp_into(std::uint32_t buf, Value& result) {
    std::uint8_t* p = write_range(buf, kJumpBufferBytes);
    if (resume_pending_) {
        // Reached again through longjmp: yield the value it passed.
        resume_pending_ = false;
        result = make_int(resume_value_);
        return;
    }
    if (current_block_ == 0 || frame_ == nullptr) fail(59);
    // A buffer holds one jump point: filling it again forgets the older one,
    // so a setjmp in a loop does not pile up records.
    std::erase_if(jump_points_, [buf](const JumpPoint& old) { return old.buffer == buf; });
    JumpPoint j;
    j.serial = ++jump_serial_;
    j.buffer = buf;
    j.block = current_block_;
    j.statement = current_statement_;
    j.init = current_init_;
    j.sp = stmt_sp_;
    j.data_top = stmt_data_;
    j.frame_count = stmt_frames_;
    j.loop_depth = frames_[std::size_t(stmt_frames_ - 1)].loop_depth;
    j.switch_depth = frames_[std::size_t(stmt_frames_ - 1)].switch_depth;
    jump_points_.push_back(j);
    store_u32(p, kJumpMagic);
    store_u32(p + 4, j.serial);
    result = make_int(0);
}

void Interp::longjmp_from(std::uint32_t buf, std::int32_t value) {
    const std::uint8_t* p = read_range(buf, kJumpBufferBytes);
    if (load_u32(p) != kJumpMagic) fail(59);
    const std::uint32_t serial = load_u32(p + 4);
    // Only a setjmp whose block is still executing can be resumed.
    bool live =
        std::any_of(jump_points_.begin(), jump_points_.end(), [&](const JumpPoint& j) { return j.serial == serial; });
    if (!live) fail(59);
    throw LongJump{serial, value};
}

}  // namespace tarnwick::kernelc
