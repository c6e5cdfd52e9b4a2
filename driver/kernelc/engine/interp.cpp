// Run set-up, token access, positions, conversions and memory access.
#include "engine/interp.h"

#include <algorithm>
#include <cstring>

#include "engine/builtins.h"
#include "front/preprocessor.h"
#include "front/tokeniser.h"
#include "softfloat/softfloat.h"

namespace tarnwick::kernelc {

namespace sf = softfloat;
namespace tok = front::tok;

Interp::Interp(Host& host, const BuiltinRegistry& builtins, const Limits& limits, AddressSpace& memory,
               std::uint32_t owner)
    : host_(host), builtins_(builtins), limits_(limits), mem_(memory), owner_(owner) {
    front_.builtin = [this](std::string_view name) { return builtins_.code_of(name); };
}

Interp::~Interp() {
    mem_.set_data({});
    mem_.set_tokens({});
    mem_.set_argv({});
}

// The error position comes from pc_, so a caller that wants another place reported moves pc_
// first, as compute_matches and run do.
void Interp::fail(int error) const { raise_error(error, position_at(pc_)); }

Interp::CodeTables::CodeTables() {
    for (int c = 0; c < 256; ++c) {
        size[c] = std::uint8_t(1 + front::fixed_operand_size(std::uint8_t(c)));
        skip[c] = false;
    }
    size[tok::kString] = 0;
    for (std::uint8_t c : {tok::kBlank, tok::kPosition, tok::kLabel, tok::kAuto, tok::kExtern, tok::kRegister})
        skip[c] = true;
}
const Interp::CodeTables Interp::kCodes;
const Type Interp::kIntType = scalar(kInt);

void Interp::expect(std::uint8_t code, int error) {
    if (peek() != code) fail(error);
    advance();
}

std::uint8_t Interp::peek2() {
    settle();
    std::uint32_t at = pc_;
    if (tokens_[at] == tok::kEnd) return tok::kEnd;
    at += tsize(at);
    while (skippable(tokens_[at])) at += tsize(at);
    return tokens_[at];
}

Position Interp::position_at(std::uint32_t at) const {
    // The last position marker at or before `at`.
    auto it =
        std::upper_bound(marks_.begin(), marks_.end(), at, [](std::uint32_t a, const Mark& m) { return a < m.at; });
    if (it == marks_.begin()) return front_.position;
    return std::prev(it)->pos;
}

void Interp::compute_positions() {
    marks_.clear();
    for (std::uint32_t at = 0; tokens_[at] != tok::kEnd; at += tsize(at)) {
        if (tokens_[at] == tok::kPosition)
            marks_.push_back({at, Position{tokens_[at + 1], front::get_i32(&tokens_[at + 2])}});
    }
}

// Pairs every "(" "[" "{" with its closer so that skipping, loops and
// blocks jump instead of scanning.
void Interp::compute_matches() {
    match_.assign(tokens_.size(), 0);
    std::vector<std::uint32_t> open;
    std::uint32_t at = 0;
    for (; tokens_[at] != tok::kEnd; at += tsize(at)) {
        std::uint8_t c = tokens_[at];
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(at);
        } else if (c == ')' || c == ']' || c == '}') {
            pc_ = at;
            if (open.empty()) fail(c == '}' ? 18 : 38);
            std::uint8_t o = tokens_[open.back()];
            if (c != '}' && o == '{') fail(38);  // a ')' or ']' that closes nothing
            if ((c == ')' && o != '(') || (c == ']' && o != '[') || (c == '}' && o != '{')) {
                pc_ = open.back();
                fail(16);
            }
            match_[open.back()] = at;
            match_[at] = open.back();
            open.pop_back();
        }
    }
    if (!open.empty()) {
        pc_ = open.back();
        fail(tokens_[open.back()] == '{' ? 6 : 16);
    }
    pc_ = 0;
}

std::int32_t Interp::run(std::string_view program, std::span<const std::string> argv) {
    front_.reset();
    // Preprocess and tokenise into the token space.
    front::PreprocessLimits pl;
    pl.output = limits_.preprocess_output;
    std::string text = front::preprocess(front_, program, pl);
    tokens_.assign(limits_.token_space, 0);
    std::size_t len = front::tokenise(front_, tokens_, text);
    text.clear();
    text.shrink_to_fit();
    tokens_.resize(std::max<std::size_t>(len, 2));
    // Guard bytes: reading one operand past 'Z' stays inside the vector.  A
    // watch expression is tokenised into room of its own after them, with
    // guard bytes of its own; its string literals are readable as the
    // program's are.
    watch_space_ = std::uint32_t(tokens_.size() + 16);
    tokens_.resize(watch_space_ + kWatchSpace + 16, 0);
    mem_.set_tokens(std::span<const std::uint8_t>(tokens_.data(), watch_space_ + kWatchSpace));

    data_.assign(limits_.data_space, 0);
    mem_.set_data(data_);
    data_top_ = kDataBase;
    stack_.assign(limits_.value_stack, Value{});
    sp_ = 0;
    frames_.clear();
    frames_.reserve(std::size_t(limits_.max_nesting) + 2);
    frame_ = nullptr;
    vars_.clear();
    tags_.clear();
    funcs_.assign(front_.functions.size(), Func{});
    for (std::size_t i = 0; i < funcs_.size(); ++i) {
        const auto& e = front_.functions[std::int32_t(i)];
        funcs_[i].id = e.identifier;
        funcs_[i].builtin = e.builtin;
        funcs_[i].is_main = e.is_main;
    }
    global_by_id_.assign(front_.identifiers.size() + 2, 0);
    builtin_by_id_.assign(front_.identifiers.size() + 2, 0);
    block_at_.assign(tokens_.size(), -1);
    stmt_end_.assign(tokens_.size(), 0);
    statements_left_ = limits_.max_statements;

    compute_positions();
    compute_matches();
    bind_program();

    // Argument vector: strings and pointers in a read-only region of their own.
    std::size_t need = 4 * (argv.size() + 1);
    for (const auto& a : argv) need += a.size() + 1;
    argv_space_.assign(need, 0);
    std::uint32_t strings = std::uint32_t(4 * (argv.size() + 1));
    for (std::size_t i = 0; i < argv.size(); ++i) {
        store_u32(&argv_space_[4 * i], kArgvBase + strings);
        std::memcpy(&argv_space_[strings], argv[i].data(), argv[i].size());
        strings += std::uint32_t(argv[i].size() + 1);
    }
    mem_.set_argv(argv_space_);

    // return main(argc, argv);
    std::int32_t main_index = -1;
    for (std::size_t i = 0; i < funcs_.size(); ++i)
        if (funcs_[i].is_main) main_index = std::int32_t(i);
    pc_ = 0;
    if (main_index < 0 || funcs_[std::size_t(main_index)].body == 0) {
        pc_ = std::uint32_t(watch_space_ - 16 - 2);
        fail(74);
    }
    const Func& m = funcs_[std::size_t(main_index)];
    int argc = 0;
    if (!m.prototype || m.params.size() >= 1) {
        push(make_int(std::int32_t(argv.size())));
        ++argc;
    }
    if (!m.prototype || m.params.size() >= 2) {
        Value v = make_pointer(kArgvBase, kChar, 2);
        push(v);
        ++argc;
    }
    pc_ = m.body;
    struct Inspecting {  // the debugger may look into the run while main executes
        Host& host;
        Interp* in;
        Inspecting(Host& h, Interp* i) : host(h), in(i) { host.run_inspector(in); }
        ~Inspecting() { host.run_inspector(nullptr); }
    } inspecting(host_, this);
    call_function(main_index, argc);
    Value r = pop();
    if (r.type.base == kVoid && r.type.ind == 0) return 0;
    return to_i32(r);
}

// ---- values

Value Interp::make_int(std::int32_t v) const {
    Value r;
    r.type = scalar(kInt);
    r.bits = std::uint64_t(std::int64_t(v));
    return r;
}
Value Interp::make_int64(std::int64_t v) const {
    Value r;
    r.type = scalar(kInt64);
    r.bits = std::uint64_t(v);
    return r;
}
Value Interp::make_double(std::uint64_t bits) const {
    Value r;
    r.type = scalar(kDouble);
    r.bits = bits;
    return r;
}
Value Interp::make_pointer(std::uint32_t addr, Base base, int ind) const {
    Value r;
    r.type = scalar(base);
    r.type.ind = std::uint8_t(ind);
    r.bits = std::uint64_t(std::int64_t(std::int32_t(addr)));
    return r;
}

std::int64_t Interp::to_i64(const Value& v) const {
    const Type& t = v.type;
    if (t.ind || t.ndim || t.func) return std::int32_t(std::uint32_t(v.bits));
    switch (t.base) {
        case kChar: return std::int8_t(std::uint8_t(v.bits));
        case kInt:
        case kLong: return std::int32_t(std::uint32_t(v.bits));
        case kInt64: return std::int64_t(v.bits);
        case kDouble: return v.has_exact ? v.exact : sf::to_i64(v.bits);
        default: fail(52);
    }
}

std::uint64_t Interp::to_f64(const Value& v) const {
    const Type& t = v.type;
    if (t.ind || t.ndim || t.func) return sf::from_i32(std::int32_t(std::uint32_t(v.bits)));
    switch (t.base) {
        case kChar: return sf::from_i32(std::int8_t(std::uint8_t(v.bits)));
        case kInt:
        case kLong: return sf::from_i32(std::int32_t(std::uint32_t(v.bits)));
        case kInt64: return sf::from_i64(std::int64_t(v.bits));
        case kDouble: return v.bits;
        default: fail(52);
    }
}

// A truth test truncates toward zero and looks at the whole integer, so an
// `__int64` is tested in all 64 bits and 0.5 tests false.
bool Interp::truth(const Value& v) const {
    const Type& t = v.type;
    if (t.ind || t.ndim || t.func) return std::uint32_t(v.bits) != 0;
    switch (t.base) {
        case kChar: return std::uint8_t(v.bits) != 0;
        case kInt:
        case kLong: return std::uint32_t(v.bits) != 0;
        case kInt64: return v.bits != 0;
        case kDouble: {
            if (v.has_exact) return v.exact != 0;
            if (sf::is_nan(v.bits)) return true;
            std::uint64_t mag = v.bits & 0x7FFFFFFFFFFFFFFFULL;
            return mag >= sf::one;  // |x| >= 1 truncates to a non-zero integer
        }
        default: fail(52);
    }
}

std::uint32_t Interp::stride(const Type& t) const {
    if (t.points_to_array) return t.scalar_size() * t.array_count();
    if (t.ind > 1) return kPointerSize;
    return t.base_size;
}

void Interp::load(Value& v) const {
    // v designates an object of a scalar type: fetch its bits.
    const Type& t = v.type;
    std::uint32_t n = t.scalar_size();
    if (t.func || t.points_to_array) n = kPointerSize;
    const std::uint8_t* p = mem_.read_ptr(v.addr, n);
    std::uint8_t fetched[8];
    if (!p) {
        // Device memory: one access of the object's width.
        std::uint32_t off = 0;
        DeviceAccess* device = mem_.device_at(v.addr, n, false, off);
        if (!device) fail(89);
        store_u64(fetched, device->read(off, n));
        p = fetched;
    }
    if (t.ind || t.func || t.points_to_array) {
        v.bits = std::uint64_t(std::int64_t(std::int32_t(load_u32(p))));
    } else {
        switch (t.base) {
            case kChar: v.bits = std::uint64_t(std::int64_t(std::int8_t(p[0]))); break;
            case kInt:
            case kLong: v.bits = std::uint64_t(std::int64_t(std::int32_t(load_u32(p)))); break;
            case kInt64:
            case kDouble: v.bits = load_u64(p); break;
            default: break;
        }
    }
    v.lvalue = false;
    v.has_exact = false;
}

void Interp::rvalue(Value& v) const {
    if (!v.lvalue) return;
    Type& t = v.type;
    if (t.is_array()) {
        // An array stands for the address of its first element.
        std::uint32_t a = v.addr;
        if (t.ndim == 1) {
            t.ndim = 0;
            t.dims[0] = 0;
            t.ind = std::uint8_t(t.ind + 1);
        } else {
            for (int i = 0; i + 1 < t.ndim; ++i) t.dims[std::size_t(i)] = t.dims[std::size_t(i) + 1];
            t.dims[std::size_t(t.ndim) - 1] = 0;
            t.ndim = std::uint8_t(t.ndim - 1);
            t.points_to_array = true;
        }
        v.bits = std::uint64_t(std::int64_t(std::int32_t(a)));
        v.lvalue = false;
        v.has_exact = false;
        return;
    }
    if (t.is_aggregate()) {
        // Structures travel by reference; copies happen where they are stored.
        v.lvalue = false;
        return;
    }
    load(v);
}

const std::uint8_t* Interp::read_range(std::uint32_t addr, std::uint32_t len) const {
    const std::uint8_t* p = mem_.read_ptr(addr, len == 0 ? 1 : len);
    if (!p) fail(89);
    return p;
}

std::uint8_t* Interp::write_range(std::uint32_t addr, std::uint32_t len) const {
    std::uint8_t* p = mem_.write_ptr(addr, len == 0 ? 1 : len);
    if (!p) fail(88);
    return p;
}

std::string_view Interp::read_string(std::uint32_t addr) const {
    std::int64_t n = mem_.string_length(addr);
    if (n < 0) fail(89);
    return {reinterpret_cast<const char*>(mem_.read_ptr(addr, 1)), std::size_t(n)};
}

std::uint32_t Interp::allocate_data(std::uint32_t size) {
    std::uint64_t end = std::uint64_t(data_top_) + size;
    if (end > kDataBase + data_.size()) fail(58);
    std::uint32_t a = data_top_;
    std::memset(&data_[a - kDataBase], 0, size);
    data_top_ = std::uint32_t(end);
    return a;
}

}  // namespace tarnwick::kernelc
