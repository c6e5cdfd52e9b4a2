// The interpreter's state for one run: the spaces, the bound tables, the
// cursor, the value stack and the call frames.  The evaluator, the statement
// executor, the binder and the built-ins are member functions spread over
// files of their own (eval.cpp, exec.cpp, bind.cpp, call.cpp, ...).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/host.h"
#include "engine/limits.h"
#include "engine/memory.h"
#include "engine/types.h"
#include "engine/value.h"
#include "front/context.h"
#include "front/token_codes.h"

namespace tarnwick::kernelc {

class BuiltinRegistry;
struct BuiltinDef;

// One declared name.
struct Var {
    enum Kind : std::uint8_t { global, local, param, member, label, enum_const, type_name, static_local };
    std::int32_t id = 0;
    Kind kind = global;
    Type type;
    // global/static: data address; local: offset in the locals block; param:
    // offset in the argument block; member: offset in its structure; label:
    // token offset; enumeration constant: its value.
    std::uint32_t addr = 0;
    std::int32_t level = 0;
    // The braces of the block a name of a function is declared in (its body
    // for parameters); 0 at file level.  Watch expressions find names by it.
    std::uint32_t scope_open = 0, scope_close = 0;
};

// struct or union tag with its member list.
struct Tag {
    std::int32_t id = 0;  // 0: anonymous
    bool is_union = false;
    bool complete = false;
    std::uint32_t size = 0;
    std::vector<std::int32_t> members;  // indexes into vars
};

struct Param {
    Type type;
    std::int32_t var = -1;
};

// The binding pass's part of a function-table entry (same index as the
// front end's entry).
struct Func {
    std::int32_t id = 0;
    std::int32_t builtin = 0;
    bool is_main = false;
    bool declared = false;  // return type and parameters recorded
    bool has_return_type = false;
    Type ret = scalar(kInt);
    bool prototype = false;  // parameters are tested
    bool variadic = false;
    std::vector<Param> params;
    std::uint32_t params_size = 0;
    std::uint32_t body = 0;  // offset of the body's "{"; 0 = no body
    std::uint32_t locals_size = 0;
    bool uses_setjmp = false;
    Position at;
};

// Per block: where its statements start and the initializers its
// declarations run on entry.
struct BlockInfo {
    std::uint32_t statements = 0;
    std::vector<std::pair<std::int32_t, std::uint32_t>> inits;  // (var, offset after "=")
    // For the body of a switch, found on its first run: the offsets of its
    // case and default labels in textual order, at any depth except inside
    // a nested switch.
    bool labels_known = false;
    std::vector<std::uint32_t> labels;
};

struct Frame {
    const Func* func = nullptr;
    std::int32_t index = -1;
    std::uint32_t args = 0;    // program address of the argument block
    std::uint32_t locals = 0;  // program address of the locals block
    int loop_depth = 0;
    int switch_depth = 0;
};

enum class Flow : std::uint8_t { normal, brk, cont, ret, jump };

// A setjmp that may still be resumed: the statement of the innermost block
// that called it and the state to restore.
struct JumpPoint {
    std::uint32_t serial = 0;
    std::uint32_t buffer = 0;  // program address of the jump buffer
    std::uint64_t block = 0;   // serial of the block activation
    std::uint32_t statement = 0;
    int init = -1;  // the block's initializer that called setjmp, -1 for a statement
    int sp = 0;
    std::uint32_t data_top = 0;
    int frame_count = 0;
    int loop_depth = 0, switch_depth = 0;
};

struct LongJump {
    std::uint32_t serial;
    std::int32_t value;
};

// Ends a run on request (exit or stop) rather than by an error.
struct RunExit {
    std::int32_t value;
    bool stopped = false;  // a stop request rather than exit()
};

class Interp final : public Inspector {
public:
    // Room in the token space for a watch expression's tokens.
    static constexpr std::uint32_t kWatchSpace = 2048;
    Interp(Host& host, const BuiltinRegistry& builtins, const Limits& limits, AddressSpace& memory,
           std::uint32_t owner);
    ~Interp() override;

    // Runs the program text; returns main's value or throws KcError/RunExit.
    std::int32_t run(std::string_view program, std::span<const std::string> argv);

    front::FrontContext& front() { return front_; }
    // See Inspector (watch.cpp).
    std::string watch(std::string_view expression) override;
    std::vector<std::string> include_files() const override;
    Position position() const { return position_at(pc_); }

    // ---- services for built-ins
    Host& host() { return host_; }
    AddressSpace& memory() { return mem_; }
    std::uint32_t owner() const { return owner_; }
    [[noreturn]] void fail(int error) const;
    const std::uint8_t* read_range(std::uint32_t addr, std::uint32_t len) const;  // error 89
    std::uint8_t* write_range(std::uint32_t addr, std::uint32_t len) const;       // error 88
    std::string_view read_string(std::uint32_t addr) const;                       // error 89
    std::int32_t arg_int(const Value& v) const { return to_i32(v); }
    std::int64_t arg_int64(const Value& v) const { return to_i64(v); }
    std::uint64_t arg_double(const Value& v) const { return to_f64(v); }
    std::uint32_t arg_pointer(const Value& v) const { return std::uint32_t(to_i32(v)); }
    void do_exit(std::int32_t value) { throw RunExit{value}; }
    void setjmp_into(std::uint32_t buf, Value& result);
    // Calls a program function from inside a built-in (for example an event
    // handler run while the program waits) and returns its result; the cursor
    // and the statement state of the caller are kept.  A value that is not a
    // program function is error 22.
    Value call_program_function(std::uint32_t function, std::span<const Value> args);
    // The same for an event handler: an error inside it (or a longjmp out of
    // it, error 59) ends only the handler; it is returned in `error`, with
    // the handler's position, and the interpreter's state is as before the call.
    Value call_handler(std::uint32_t function, std::span<const Value> args, std::optional<KcError>& error);
    [[noreturn]] void longjmp_from(std::uint32_t buf, std::int32_t value);

    // Conversions of the numeric model.
    std::int64_t to_i64(const Value& v) const;
    std::int32_t to_i32(const Value& v) const { return std::int32_t(std::uint32_t(to_i64(v))); }
    std::uint64_t to_f64(const Value& v) const;
    bool truth(const Value& v) const;

private:
    friend struct DepthGuard;
    // The evaluation state a run inside another (a watch expression, an
    // event handler) may leave changed, to be put back after it.
    struct RunState {
        std::uint32_t pc, data_top, jump_target;
        int sp, depth;
        Flow flow;
        Value ret;
        bool ret_has_value, const_mode;
        std::size_t frames;
        Frame* frame;
    };
    RunState save_run_state() const;
    void restore_run_state(const RunState& s);
    // ---- token access
    const std::uint8_t* tk() const { return tokens_.data(); }
    // Per code: the size of a token with a fixed-size operand (0 for 'S'),
    // and whether the reader passes over it.
    struct CodeTables {
        std::uint8_t size[256];
        bool skip[256];
        CodeTables();
    };
    static const CodeTables kCodes;
    static bool skippable(std::uint8_t c) { return kCodes.skip[c]; }
    void settle() {
        while (kCodes.skip[tokens_[pc_]]) pc_ += tsize(pc_);
    }
    std::uint8_t peek() {
        settle();
        return tokens_[pc_];
    }
    // Code of the significant token after the one at pc_ (pc_ settled).
    std::uint8_t peek2();
    std::uint32_t tsize(std::uint32_t at) const {
        std::uint8_t n = kCodes.size[tokens_[at]];
        return n ? n : std::uint32_t(tokens_[at + 1]) + 1;
    }
    void advance() { pc_ += tsize(pc_); }
    std::int32_t opnd32() const { return front::get_i32(tk() + pc_ + 1); }
    void expect(std::uint8_t code, int error);
    Position position_at(std::uint32_t at) const;
    std::uint32_t match(std::uint32_t at) const { return match_[at]; }

    // ---- preparation
    void compute_matches();
    void compute_positions();

    // ---- binding (bind.cpp)
    struct DeclSpecifiers {
        Type type;
        bool is_typedef = false;
        bool is_static = false;
        bool any = false;   // anything that starts a declaration was seen
        bool base = false;  // a base type was given
    };
    struct Declarator {
        Type type;
        std::int32_t id = 0;
        std::int32_t func_index = -1;  // a function declarator
        std::uint32_t name_at = 0;
        bool empty_dim = false;
        bool has_params = false;
        std::vector<Param> params;
        bool prototype = false;
        bool variadic = false;
    };
    void bind_program();
    bool starts_declaration();
    DeclSpecifiers parse_spec(int level);
    void parse_struct(DeclSpecifiers& s, bool is_union, int level);
    void parse_enum(int level);
    Declarator parse_declarator(const DeclSpecifiers& s, int level, bool allow_abstract);
    void parse_params(Declarator& d, int level);
    std::uint32_t const_dimension();
    void declare_file_level();
    void declare_locals(int level, BlockInfo& info);
    std::int32_t enter_var(Var v, Position at);
    void check_redeclared(std::int32_t id, int level, Var::Kind kind);
    void bind_function(std::int32_t index, Declarator& d);
    void bind_block(int level);
    void bind_statements_until(std::uint32_t close, int level);
    void rewrite_identifier(std::uint32_t at, std::uint8_t prev);
    std::int32_t lookup(std::int32_t id) const;
    std::int32_t find_tag(std::int32_t id) const;
    void run_initializer(std::int32_t var, std::uint32_t base_addr);
    void init_object(const Type& t, std::uint32_t addr, bool top);
    void init_scalar(const Type& t, std::uint32_t addr);
    void init_by_assignment(const Type& t, std::uint32_t addr);
    void skip_initializer();
    // Elements an initializer at `at` gives an array of type t declared with
    // an empty first dimension.
    std::uint32_t initializer_count(std::uint32_t at, const Type& t) const;
    Type parse_type_name();

    // ---- watch expressions (watch.cpp)
    std::uint32_t watch_tokens(std::string_view expression);
    void bind_watch(std::uint32_t begin, std::uint32_t end, std::uint32_t at);
    std::int32_t visible_var(std::int32_t id, std::uint32_t at) const;
    std::string describe(std::string_view expression, std::int32_t named, const Value& v);
    std::string scalar_text(const Value& v);
    std::string string_text(std::uint32_t addr) const;

    // ---- statements (exec.cpp)
    // A non-zero `resume` enters the statement at that inner position (a
    // label the cursor jumps to) instead of at its start: the statements that
    // enclose the position are entered without evaluating what precedes it,
    // and go on as usual once it has run (a loop keeps looping).
    void statement();
    void resume_statement(std::uint32_t target);
    void block(std::uint32_t resume = 0);
    void seek_child(std::uint32_t target, std::uint32_t close);
    void skip_statement();
    void skip_case_label();
    const std::vector<std::uint32_t>& switch_labels(BlockInfo& body, std::uint32_t close);
    void exec_if(std::uint32_t resume = 0);
    void exec_while(std::uint32_t resume = 0);
    void exec_do(std::uint32_t resume = 0);
    void exec_for(std::uint32_t resume = 0);
    void exec_switch(std::uint32_t resume = 0);
    void exec_return();
    void exec_goto();
    void hook();

    // ---- expressions (eval.cpp)
    void expr();
    void assign();
    void assign_rest(std::uint8_t op);
    std::uint32_t scalar_var_address(const Var*& var);
    void conditional();
    void binary(int min_prec);
    void binary_loop(int min_prec);
    void conditional_rest();
    bool quick_operand();
    bool quick_element(std::uint32_t bracket, bool assigning);
    void unary();
    bool type_name_follows();
    void arithmetic_unary(std::uint8_t op);
    void dereference();
    void address_of();
    void sizeof_operator();
    void postfix();
    void primary();
    void skip_to(const bool* stops);
    void skip_then_branch();
    void skip_else_branch();
    void apply_binary(std::uint8_t op);
    void arith(std::uint8_t op, Value& a, const Value& b);
    void pointer_arith(std::uint8_t op, Value& a, const Value& b);
    void compare(std::uint8_t op, Value& a, const Value& b);
    void bitwise(std::uint8_t op, Value& a, const Value& b);
    void incdec(bool increment, bool prefix);
    void member(bool arrow);
    void subscript();
    void cast(const Type& t);
    void push_var(std::int32_t var);
    void push_function(std::int32_t index);
    void push_identifier(std::int32_t id);
    Value convert(const Value& v, const Type& t) const;

    // ---- values
    void push(const Value& v) {
        if (sp_ >= int(stack_.size())) fail(15);
        stack_[std::size_t(sp_++)] = v;
    }
    // The next free entry, for building a value in place.
    Value& slot() {
        if (sp_ >= int(stack_.size())) fail(15);
        return stack_[std::size_t(sp_++)];
    }
    void push_int(std::int32_t v) {
        Value& r = slot();
        r.type = kIntType;
        r.lvalue = false;
        r.has_exact = false;
        r.bits = std::uint64_t(std::int64_t(v));
    }
    static const Type kIntType;
    Value& top() { return stack_[std::size_t(sp_ - 1)]; }
    Value pop() {
        if (sp_ <= 0) fail(14);
        return stack_[std::size_t(--sp_)];
    }
    void rvalue(Value& v) const;
    void load(Value& v) const;
    void store(const Value& target, const Value& v);
    std::uint32_t stride(const Type& t) const;

    // ---- calls (call.cpp)
    void call();
    void call_function(std::int32_t index, int argc);
    void call_builtin(const BuiltinDef& def, int argc);
    bool argument_fits(const Type& param, const Value& arg) const;
    std::uint32_t allocate_data(std::uint32_t size);

public:
    Value make_int(std::int32_t v) const;
    Value make_int64(std::int64_t v) const;
    Value make_double(std::uint64_t bits) const;
    Value make_pointer(std::uint32_t addr, Base base, int ind) const;

private:
    Host& host_;
    const BuiltinRegistry& builtins_;
    Limits limits_;
    AddressSpace& mem_;
    std::uint32_t owner_;
    front::FrontContext front_;

    std::vector<std::uint8_t> tokens_;
    std::vector<std::uint32_t> match_;
    std::vector<std::int32_t> block_at_;   // token offset of "{" -> index into blocks_
    std::vector<std::uint32_t> stmt_end_;  // memo of skip_statement (0 = unknown)
    struct Mark {
        std::uint32_t at;
        Position pos;
    };
    std::vector<Mark> marks_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> argv_space_;
    std::uint32_t data_top_ = kDataBase;

    std::vector<Var> vars_;
    std::vector<Tag> tags_;
    std::vector<Func> funcs_;
    std::vector<BlockInfo> blocks_;
    std::vector<std::int32_t> scope_;          // visible vars, innermost last
    std::vector<std::int32_t> global_by_id_;   // identifier -> global var + 1
    std::vector<std::int32_t> builtin_by_id_;  // identifier -> builtin def index + 1 (0 unknown, -1 none)
    std::uint32_t decl_space_used_ = 0;
    std::int32_t binding_func_ = -1;
    std::uint32_t bind_scope_open_ = 0, bind_scope_close_ = 0;  // the block being bound
    std::uint32_t watch_space_ = 0;                             // token offset of the room for watch expressions
    std::uint32_t bind_locals_ = 0, bind_locals_max_ = 0;

    std::uint32_t pc_ = 0;
    std::vector<Value> stack_;
    int sp_ = 0;
    std::vector<Frame> frames_;
    Frame* frame_ = nullptr;
    Flow flow_ = Flow::normal;
    std::uint32_t jump_target_ = 0;
    Value ret_;
    bool ret_has_value_ = false;
    int depth_ = 0;
    bool const_mode_ = false;
    std::uint64_t statements_left_ = 0;

    std::uint64_t block_serial_ = 0;
    std::uint64_t current_block_ = 0;
    std::uint32_t current_statement_ = 0;
    int current_init_ = -1;
    std::uint32_t jump_serial_ = 0;
    std::vector<JumpPoint> jump_points_;
    int stmt_sp_ = 0;
    std::uint32_t stmt_data_ = 0;
    int stmt_frames_ = 0;
    bool resume_pending_ = false;
    std::int32_t resume_value_ = 0;
};

// Bounds the interpreter's recursion (statements, assignments, unary
// operands and calls) so that its own stack cannot overflow.
struct DepthGuard {
    explicit DepthGuard(Interp& i) : in(i) {
        if (++in.depth_ > in.limits_.max_nesting) in.fail(19);
    }
    ~DepthGuard() { --in.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    Interp& in;
};

}  // namespace tarnwick::kernelc
