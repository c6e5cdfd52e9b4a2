// Declarations, layout, the numeric model and statements, each checked by
// running small programs and comparing their output or their error.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/interp.h"
#include "run_program.h"

namespace tarnwick::kernelc {
namespace {

using testing::run_program;

struct OutputCase {
    const char* name;
    const char* program;
    const char* output;
};

// GoogleTest finds this overload by argument type and shows the case name in its messages instead
// of dumping the bytes of the structure.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Carries no state of its own; each table below is attached to this one test body by an
// INSTANTIATE_TEST_SUITE_P with its own prefix.
class Output : public ::testing::TestWithParam<OutputCase> {};

TEST_P(Output, MatchesExpected) {
    const OutputCase& c = GetParam();
    auto o = run_program(c.program);
    EXPECT_EQ(o.result.error, 0) << o.result.message << " at line " << o.result.position.line;
    EXPECT_EQ(o.output, c.output);
}

// sizeof and layout: packed structures, 8-byte floats, 4-byte pointers.
const OutputCase kLayout[] = {
    {"struct_char_int", "struct s { char c; int i; }; int main() { printf(\"%d\", sizeof(struct s)); }", "5"},
    {"base_sizes",
     "int main() { printf(\"%d %d %d %d %d %d\", sizeof(char), sizeof(int), sizeof(long), sizeof(__int64),"
     " sizeof(float), sizeof(double)); }",
     "1 4 4 8 8 8"},
    {"pointer_and_array_sizes",
     "int a[3][4]; char *p; double d[2]; int main() { printf(\"%d %d %d %d %d\", sizeof(a), sizeof(a[1]),"
     " sizeof(p), sizeof(char **), sizeof d); }",
     "48 16 4 4 16"},
    {"member_offsets",
     "struct s { char c; int i; double d; char t[3]; } v; int main() {"
     " printf(\"%d %d %d %d\", (char*)&v.i - (char*)&v, (char*)&v.d - (char*)&v, (char*)v.t - (char*)&v, sizeof v); }",
     "1 5 13 16"},
    {"union_size", "union u { char c; double d; int i[3]; }; int main() { printf(\"%d\", sizeof(union u)); }", "12"},
    {"float_is_double",
     "int main() { float f; double *d; f = 1.5; d = (double *)&f; printf(\"%g %d\", *d, sizeof f); }", "1.5 8"},
    {"enum_values", "enum e { A, B, C = 10, D }; int main() { printf(\"%d %d %d %d\", A, B, C, D); }", "0 1 10 11"},
    {"typedef_names",
     "typedef struct p { int x; int y; } point; typedef int *ip; point g; int main() { ip q; q = &g.y; *q = 4;"
     " printf(\"%d %d\", g.y, sizeof(point)); }",
     "4 8"},
    {"char_array_exact_string",
     "char s[3] = \"abc\"; char t[5] = \"ab\"; int main() { printf(\"%c%c%c %d %d\", s[0], s[1], s[2], t[2], sizeof "
     "t); }",
     "abc 0 5"},
    {"brace_initializers",
     "int g[2][3] = {{1, 2}, {4}}; struct q { int a; char b[2]; double c; } v = {7, {1, 2}, 2.5};"
     " int main() { printf(\"%d %d %d %d %d %d %g\", g[0][1], g[0][2], g[1][0], v.a, v.b[1], sizeof g, v.c); }",
     "2 0 4 7 2 24 2.5"},
    {"empty_dimension",
     "int a[] = {1, 2, 3}; char s[] = \"hello\"; int f[][2] = {1, 2, 3}; int g[][2] = {{1}, {2}, {3}};"
     " int main() { printf(\"%d %d %d %d %d\", sizeof a, sizeof s, sizeof f, sizeof g, f[1][0]); }",
     "12 6 16 24 3"},
    {"local_initializers_rerun",
     "int main() { int i; for (i = 0; i < 3; i++) { int k = i * 2; int z[3] = {1}; z[2] += k; printf(\"%d \", z[2]); } "
     "}",
     "0 2 4 "},
    {"static_local_persists",
     "int next() { static int n = 5; return n++; } int main() { next(); next(); printf(\"%d\", next()); }", "7"},
    {"scoping",
     "int x = 1; int f() { return x; } int main() { int x = 2; { int x = 3; printf(\"%d \", x); }"
     " printf(\"%d %d\", x, f()); }",
     "3 2 1"},
    {"self_referential_struct",
     "struct n { int v; struct n *next; }; struct n a[3]; int main() { struct n *p = a; p++;"
     " printf(\"%d %d\", (char*)p - (char*)a, sizeof(struct n)); }",
     "8 8"},
};
// The lambda turns the case name into the test name, so names must be unique within a table and
// use only letters, digits and underscores. In member_offsets above, nothing is padded: c is at 0,
// i at 1, d at 5 and t at 13, for a total of 16. In empty_dimension, three values in rows of two
// make f two rows, or 16 bytes. In local_initializers_rerun, z is cleared on each entry to the
// block, so it prints 0 2 4 and not a running sum.
INSTANTIATE_TEST_SUITE_P(Layout, Output, ::testing::ValuesIn(kLayout), [](const auto& i) { return i.param.name; });

// The numeric model: operators compute in double, stores truncate.
const OutputCase kNumeric[] = {
    {"int_division_stored", "int main() { int i; i = 7 / 2; printf(\"%d\", i); }", "3"},
    {"division_keeps_fraction", "int main() { int i; i = (7 / 2) * 2; printf(\"%d %g\", i, 7 / 2); }", "7 3.5"},
    {"remainder_sign", "int main() { printf(\"%d %d %d\", 7 % 2, -7 % 2, 0 / 5); }", "1 -1 0"},
    {"shifts", "int main() { printf(\"%d %d %d %d\", 1 << 33, -8 >> 1, 256 >> 2 >> 1, 1 << 4 >> 2); }", "2 -4 32 4"},
    {"int64_through_double",
     "int main() { __int64 a, b; a = 9007199254740993i64; b = a + 0; printf(\"%I64d \", b);"
     " printf(\"%d\", a == 9007199254740992i64); }",
     "9007199254740992 1"},
    {"negative_double", "int main() { double d = -1.5; printf(\"%g\", d); }", "-1.5"},
    {"truth_of_fractions", "int main() { printf(\"%d %d %d\", 1 / 2 ? 1 : 0, 0.5 ? 1 : 0, 1.5 ? 1 : 0); }", "0 0 1"},
    {"int64_truth_all_bits",
     "int main() { __int64 v = 4294967296i64; if (v) printf(\"set\"); else printf(\"clear\"); printf(\" %d\", !v); }",
     "set 0"},
    {"low_32_bits_kept",
     "int main() { int i; __int64 big = 4294967301i64; i = big; printf(\"%d \", i); i = 3000000000.0;"
     " printf(\"%d\", i); }",
     "5 -1294967296"},
    {"a32_pointer_wrap", "int main() { char *p = (char *)0xFFFFFFF0; p = p + 0x20; printf(\"%x\", (int)p); }", "10"},
    {"bitwise_on_int64_low_bits", "int main() { __int64 v = 0x100000003i64; printf(\"%d\", v & 7); }", "3"},
    {"unary_minus_types", "int main() { char c = 5; __int64 v = 5; printf(\"%d %I64d %g\", -c, -v, -2.5); }",
     "-5 -5 -2.5"},
    {"char_signed", "int main() { char c = 255; printf(\"%d\", c); }", "-1"},
    {"compound_assign", "int main() { int i = 10; i /= 4; printf(\"%d \", i); i += 0.75; printf(\"%d\", i); }", "2 2"},
    {"pointer_difference", "int a[10]; int main() { printf(\"%d\", &a[7] - &a[2]); }", "5"},
};
INSTANTIATE_TEST_SUITE_P(Numeric, Output, ::testing::ValuesIn(kNumeric), [](const auto& i) { return i.param.name; });

// ?: chains, && and ||: side effects show which operands ran.
const OutputCase kSkipping[] = {
    {"cond_chain",
     "int t(int v) { printf(\"t%d \", v); return v; } int main() { int r; r = t(0) ? t(1) : t(1) ? t(2) : t(3);"
     " printf(\"=%d\", r); }",
     "t0 t1 t2 =2"},
    {"cond_nested_then",
     "int t(int v) { printf(\"t%d \", v); return v; } int main() { printf(\"=%d\", t(0) ? t(1) ? t(2) : t(3) : t(4)); "
     "}",
     "t0 t4 =4"},
    {"cond_first",
     "int t(int v) { printf(\"t%d \", v); return v; } int main() { printf(\"=%d\", t(1) ? t(5) : t(0) ? t(2) : t(3)); "
     "}",
     "t1 t5 =5"},
    {"and_or",
     "int t(int v) { printf(\"t%d \", v); return v; } int main() { int r = t(0) && t(1) || t(2);"
     " r = r + (t(3) || t(4)); printf(\"=%d\", r); }",
     "t0 t2 t3 =2"},
    {"label_names_in_conditional",
     "enum { RED, GREEN }; int main() { int a = 1, b = 2, c = 0; switch (c ? a : b) { case RED: printf(\"r\"); break;"
     " case 2: printf(\"two\"); } }",
     "two"},
};
// Every t call prints its argument, so an operand that was evaluated by mistake shows in the
// output. In cond_chain, t(0) skips t(1) in the first branch, then the second t(1) selects t(2)
// and skips t(3). In and_or, t(0) ends the && and t(2) supplies 1, then t(3) alone supplies the
// other 1. In label_names_in_conditional, the name before the colon in c ? a : b must not be taken
// for a label; c is 0, so the switch value is b, which is 2.
INSTANTIATE_TEST_SUITE_P(Skipping, Output, ::testing::ValuesIn(kSkipping), [](const auto& i) { return i.param.name; });

// Statements.
const OutputCase kStatements[] = {
    {"default_first_falls_through",
     "int main() { switch (2) { default: printf(\"d\"); case 2: printf(\"2\"); case 3: printf(\"3\"); break; case 4:"
     " printf(\"4\"); } }",
     "d23"},
    {"continue_in_switch",
     "int main() { int i, n = 0; for (i = 0; i < 3; i++) switch (1) { case 1: continue; default: n++; }"
     " printf(\"%d %d\", n, i); }",
     "0 3"},
    {"continue_under_default",
     "int main() { int i, n = 0; for (i = 0; i < 3; i++) switch (1) { default: continue; n = 100; case 5: n++; }"
     " printf(\"%d\", n); }",
     "0"},
    {"case_expression_evaluated_when_reached",
     "int k = 0; int f() { k++; return 2; } int main() { switch (2) { case 1: break; case f(): printf(\"hit\"); } "
     "printf(\" %d\", k); }",
     "hit 1"},
    {"do_while_break",
     "int main() { int i = 0; do { if (i == 2) break; if (i > 5) { i = 0; } i++; } while (1); printf(\"%d\", i); }",
     "2"},
    {"return_from_do_body", "int f() { do { return 4; } while (1); } int main() { printf(\"%d\", f()); }", "4"},
    {"while_false_skips_body", "int main() { int n = 0; while (0) n++; for (; 0;) n++; printf(\"%d\", n); }", "0"},
    {"goto_backward_and_out",
     "int main() { int i = 0, j; top: i++; if (i < 3) goto top; for (j = 0; j < 10; j++) { if (j == 4) goto out; }"
     " out: printf(\"%d %d\", i, j); }",
     "3 4"},
    {"nested_loops_break_inner",
     "int main() { int i, j, n = 0; for (i = 0; i < 4; i++) for (j = 0; j < 4; j++) { if (j == 2) break; n++; }"
     " printf(\"%d\", n); }",
     "8"},
    {"if_else_chain",
     "int f(int x) { if (x < 0) return -1; else if (x == 0) return 0; else return 1; } int main() {"
     " printf(\"%d%d%d\", f(-5), f(0), f(9)); }",
     "-101"},
    {"struct_argument_copied",
     "struct s { int a[3]; }; int f(struct s v) { v.a[1] = 9; return v.a[0]; } int main() { struct s x;"
     " x.a[0] = 1; x.a[1] = 2; printf(\"%d %d\", f(x), x.a[1]); }",
     "1 2"},
    {"value_of_return_keeps_type", "int f() { return 7 / 2; } int main() { printf(\"%g\", f()); }", "3.5"},
    {"recursion_fresh_locals",
     "int f(int n) { int k = n; if (n) f(n - 1); return k; } int main() { printf(\"%d\", f(5)); }", "5"},
    {"function_pointer_call",
     "int sq(int x) { return x * x; } int main() { int (*p)(); p = sq; printf(\"%d %d\", p(3), (*p)(4)); }", "9 16"},
    {"old_style_any_count", "int f(); int main() { printf(\"%d\", f(1, 2, 3)); } int f() { return 1; }", "1"},
};
// In default_first_falls_through the default label comes before case 2 and is taken when reached,
// so d is printed first and control falls through to the break after 3. In
// case_expression_evaluated_when_reached the function in the label runs exactly once, which k
// shows. In value_of_return_keeps_type an int function hands back 3.5, because returning does not
// truncate the value.
INSTANTIATE_TEST_SUITE_P(Statements, Output, ::testing::ValuesIn(kStatements),
                         [](const auto& i) { return i.param.name; });

struct ErrorCase {
    const char* name;
    const char* program;
    int error;
    int line;  // 0: not checked
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// A fixture apart from Output, with its own test body, which lets both use the prefix Jumps
// without a clash of test names.
class Errors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, EndRunWithNumber) {
    const ErrorCase& c = GetParam();
    auto o = run_program(c.program);
    EXPECT_EQ(o.result.error, c.error) << o.result.message << " output: " << o.output;
    EXPECT_EQ(o.result.exit_code, c.error);
    if (c.line) {
        EXPECT_EQ(o.result.position.line, c.line);
    }
    EXPECT_EQ(o.result.message, std::string(error_message(c.error)));
}

const ErrorCase kErrors[] = {
    // Declarations.
    {"five_dimensions", "int a[1][2][3][4][5];\nint main() { }", 20, 1},
    {"sixteen_stars", "int ****************p;\nint main() { }", 28, 1},
    {"fifteen_stars_fine_then_error", "int ***************p;\nint main() { return q; }", 7, 2},
    {"string_too_long", "int main() {\n  char s[3] = \"abcd\";\n}", 26, 2},
    {"too_many_initializers", "int a[2] = {1, 2, 3};\nint main() { }", 26, 1},
    {"brace_for_scalar", "int a = {1};\nint main() { }", 26, 1},
    {"initialized_member", "struct s { int a = 1; };\nint main() { }", 26, 1},
    {"redeclared_local", "int main() {\n int a;\n int a;\n}", 13, 3},
    {"redeclared_global", "int a; char a;\nint main() { }", 13, 1},
    {"redeclared_parameter", "int f(int a) { int a; return 0; }\nint main() { }", 13, 1},
    {"second_definition", "int f() { return 1; }\nint f() { return 2; }\nint main() { }", 47, 2},
    {"qualifier_without_type", "const x;\nint main() { }", 55, 1},
    {"missing_struct_name", "int a;\nint main() { struct *p; }", 50, 2},
    {"negative_dimension", "int a[-2];\nint main() { }", 36, 1},
    {"variable_dimension", "int n = 2;\nint a[n];\nint main() { }", 76, 2},
    {"enum_needs_constant", "int k;\nenum { A = k };\nint main() { }", 43, 2},
    {"declaration_after_statement", "int main() {\n int a;\n a = 1;\n int b;\n}", 41, 4},
    {"typedef_in_member_list", "struct s { typedef int t; };\nint main() { }", 85, 1},
    // Expressions.
    {"divide_by_zero", "int main() {\n double d = 7.0 / 0;\n}", 27, 2},
    {"remainder_by_zero", "int main() { int z = 0;\n return 7 % z; }", 27, 2},
    {"deref_non_pointer", "int main() { int i;\n return *i; }", 2, 2},
    {"subscript_non_array", "int main() { int i;\n return i[2]; }", 4, 2},
    {"index_is_pointer", "int main() { int a[3]; char *q = 0;\n a[q] = 1; }", 4, 2},
    {"void_pointer_subscript", "int main() { void *p = 0;\n return p[1]; }", 51, 2},
    {"store_through_null_subscript", "int main() { int *p = 0;\n p[2] = 5; }", 88, 2},
    {"arrow_on_non_pointer", "struct s { int a; }; int main() { struct s v;\n return v->a; }", 5, 2},
    {"dot_on_non_struct", "int main() { int i;\n return i.a; }", 24, 2},
    {"unknown_member", "struct s { int a; }; int main() { struct s v;\n return v.b; }", 25, 2},
    {"add_two_pointers", "int main() { char *p, *q;\n p = p + q; }", 21, 2},
    {"pointer_difference_types", "int main() { char *p; int *q;\n return p - q; }", 21, 2},
    {"void_pointer_arithmetic", "int main() { void *p;\n p = p + 1; }", 51, 2},
    {"assign_to_rvalue", "int main() {\n 3 = 4; }", 12, 2},
    {"address_of_rvalue", "int main() { int *p;\n p = &5; }", 12, 2},
    {"missing_colon", "int main() { int a;\n a = 1 ? 2 ; }", 39, 2},
    {"undeclared", "int main() {\n return nothing; }", 7, 2},
    // Statements.
    {"break_outside_loop", "int main() {\n break; }", 30, 2},
    {"continue_in_switch_only", "int main() { switch (1) { case 1:\n continue; } }", 31, 2},
    {"break_depth_is_per_call", "void f() {\n break; }\nint main() { while (1) f(); }", 30, 2},
    {"void_returns_value", "void f() {\n return 1; }\nint main() { f(); }", 44, 2},
    {"int_returns_nothing", "int f() {\n return; }\nint main() { f(); }", 46, 2},
    {"falls_off_int_function", "int f() { }\nint main() { return f(); }", 46, 1},
    {"unknown_label", "int main() {\n goto nowhere; }", 78, 2},
    {"missing_semicolon", "int main() { int a;\n a = 1 }", 23, 2},
    {"missing_while", "int main() {\n do ; }", 40, 2},
    {"case_outside_switch", "int main() {\n case 1: ; }", 82, 2},
    {"stray_paren", "int main() {\n ) }", 38, 2},
    {"two_defaults", "int main() { switch (1) { default: ;\n default: ; } }", 83, 2},
    // Calls.
    {"too_many_arguments", "int f(int a, int b) { return a; }\nint main() { return f(1, 2, 3); }", 45, 2},
    {"too_few_arguments", "int f(int a, int b) { return a; }\nint main() { return f(1); }", 45, 2},
    {"void_takes_none", "int f(void) { return 1; }\nint main() { return f(1); }", 45, 2},
    {"pointer_argument_type", "int f(int *p) { return 0; }\nint main() { char c;\n return f(&c); }", 45, 3},
    {"struct_argument_tag",
     "struct a { int x; }; struct b { int x; }; int f(struct a v) { return 0; }\nint main() { struct b w;\n"
     " return f(w); }",
     45, 3},
    {"prototype_without_body", "int f(int);\nint main() {\n return f(1); }", 49, 3},
    {"no_main", "int f() { return 1; }\n", 74, 0},
    {"unknown_function", "int main() {\n return nothere(1); }", 49, 2},
    {"body_without_brace", "int f(int a)\n return a;\nint main() { }", 9, 2},
    {"call_non_function", "int main() { int i;\n i(); }", 22, 2},
    {"null_function_pointer", "int main() { int (*p)(); p = 0;\n p(); }", 88, 2},
    {"builtin_argument_count", "int main() {\n strlen(); }", 77, 2},
    {"longjmp_never_set", "char b[142]; int main() {\n longjmp(b, 1); }", 59, 2},
    {"longjmp_dead_frame",
     "char b[142]; int f() { if (setjmp(b)) return 5; return 0; }\nint main() { f();\n longjmp(b, 1); }", 59, 3},
    {"data_space_exhausted", "int f(int n) { char pad[1000]; pad[0] = n; return f(n + 1); }\nint main() { f(0); }", 58,
     1},
    // Memory confinement.
    {"write_into_string_literal", "int main() { char *s = \"abc\";\n s[0] = 'x'; }", 88, 2},
    {"read_wild_pointer", "int main() { int *p = (int *)0x7000000;\n return *p; }", 89, 2},
    {"write_null", "int main() { int *p = 0;\n *p = 1; }", 88, 2},
    {"read_past_data_space", "char g; int main() { char *p = &g;\n return p[200000]; }", 89, 2},
    {"read_freed_block", "int main() { char *p = malloc(4); free(p);\n return *p; }", 89, 2},
    {"argv_readable_not_writable", "int main(int argc, char **argv) { char c = argv[0][0];\n argv[0][0] = c; }", 88, 2},
};
// Several rows above rest on the address map. 0x7000000 lies in the heap range but in no block, so
// reading it is error 89. String literals live in the token space and argv in its own space; both
// can be read, but a write to either is error 88. A freed block is no longer mapped, so the read
// after free fails. In data_space_exhausted the 1000-byte pad of each call fills the 131072-byte
// data space after at most 131 calls, long before the nesting bound of 3000 calls.
INSTANTIATE_TEST_SUITE_P(Table, Errors, ::testing::ValuesIn(kErrors), [](const auto& i) { return i.param.name; });

// Labels, goto and switch: what the engine does where C and Kernel C part
// (case values evaluated in order, default taken when reached first), and
// the errors of jumps and labels with their lines.
const OutputCase kJumps[] = {
    {"nested_case_values_evaluated_in_order",
     "int k = 0; int f(int v) { k++; return v; } int main() { switch (3) { case f(1): printf(\"1\");"
     " { if (k) { case f(3): printf(\"3\"); } case f(9): printf(\"9\"); } } printf(\" %d\", k); }",
     "39 2"},
    {"default_first_then_nested_case",
     "int main() { switch (2) { default: printf(\"d\"); while (1) { case 2: printf(\"2\"); break; } printf(\"e\"); } }",
     "d2e"},
    {"inner_switch_labels_are_its_own",
     "int main() { switch (5) { case 1: switch (2) { default: printf(\"x\"); } default: printf(\"outer\"); } }",
     "outer"},
    {"labels_ending_the_body",
     "int main() { int n = 0; switch (2) { case 1: n++; case 2: } switch (3) { case 1: { case 3: } default: } "
     "printf(\"%d\", n); }",
     "0"},
    {"no_match_skips_body", "int main() { int n = 0; switch (4) { case 1: { n++; case 2: n++; } } printf(\"%d\", n); }",
     "0"},
    {"continue_from_nested_case_in_loop",
     "int main() { int i, n = 0; for (i = 0; i < 4; i++) switch (i & 1) { case 0: { if (i) { case 1: continue; } }"
     " n += 10; } printf(\"%d %d\", n, i); }",
     "10 4"},
    // More jumps than the nesting bound: each jump unwinds before it re-enters.
    {"goto_loop_does_not_nest",
     "int main() { int i = 0; { again: if (++i < 5000) { { goto again; } } } printf(\"%d\", i); }", "5000"},
};
// In nested_case_values_evaluated_in_order, f(1) and f(3) are called to find the match, which lies
// inside the nested block, so the if around it is never evaluated. Control then falls onto case
// f(9) without calling f again, so k ends at 2. In continue_from_nested_case_in_loop only i = 0
// reaches n += 10, because i = 2 enters the if and runs into the continue. In
// goto_loop_does_not_nest 5000 passes exceed the nesting bound of 3000, so the run succeeds only
// if each jump gives back the depth it used.
INSTANTIATE_TEST_SUITE_P(Jumps, Output, ::testing::ValuesIn(kJumps), [](const auto& i) { return i.param.name; });

const ErrorCase kJumpErrors[] = {
    {"goto_label_of_other_function", "void f() { there: ; }\nint main() {\n goto there; }", 78, 3},
    {"goto_without_name", "int main() {\n goto 5; }", 78, 2},
    {"label_twice", "int main() { a: ;\n a: ; }", 13, 2},
    {"default_outside_switch", "int main() {\n default: ; }", 81, 2},
    {"case_in_function_called_from_switch", "void f() {\n case 1: ; }\nint main() { switch (1) { case 1: f(); } }", 82,
     2},
    {"continue_in_function_called_from_loop", "void f() {\n continue; }\nint main() { for (;;) f(); }", 31, 2},
    {"case_without_colon", "int main() { switch (1) {\n case 1 ; } }", 39, 2},
    {"falling_onto_case_without_colon", "int main() { switch (1) { case 1: ;\n case 2 ; } }", 39, 2},
    {"default_without_colon", "int main() { switch (1) {\n default ; } }", 39, 2},
    {"nested_second_default", "int main() { switch (1) { case 1: { default: ; }\n default: ; } }", 83, 2},
    {"switch_on_pointer", "int main() { char *p = 0;\n switch (p) { } }", 80, 2},
    {"case_value_string", "int main() { switch (1) {\n case \"a\": ; } }", 80, 2},
    {"nested_case_value_fails", "int main() { int z = 0; switch (1) { case 0: {\n case 1 / z: ; } } }", 27, 2},
    {"switch_without_brace", "int main() {\n switch (1) case 1: ; }", 9, 2},
    {"switch_without_paren", "int main() {\n switch 1 { } }", 37, 2},
    {"else_without_if", "int main() {\n else ; }", 79, 2},
};
// In falling_onto_case_without_colon the switch value matches the first label, so the second is
// met only by falling onto it, and its missing colon must still be reported. In
// nested_case_value_fails the label sits inside the block of a case that does not match; its value
// is computed during the search, and the division by zero is reported there.
INSTANTIATE_TEST_SUITE_P(Jumps, Errors, ::testing::ValuesIn(kJumpErrors), [](const auto& i) { return i.param.name; });

std::string repeat(std::string_view s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

TEST(Bounds, DeepExpressionExhaustsValueStack) {
    // Each "1+(" leaves one value waiting: 1025 of them overflow the stack.
    std::string p = "int main() { return " + repeat("1+(", 1100) + "1" + repeat(")", 1100) + "; }";
    EXPECT_EQ(run_program(p).result.error, 15);
    std::string ok = "int main() { return " + repeat("1+(", 1000) + "1" + repeat(")", 1000) + "; }";
    auto o = run_program(ok);
    EXPECT_EQ(o.result.error, 0);
    EXPECT_EQ(o.result.exit_code, 1001);
}

TEST(Bounds, NestingEndsWithErrorNotCrash) {
    const std::string programs[] = {
        "int main() { return " + repeat("(", 5000) + "1" + repeat(")", 5000) + "; }",
        "int main() { return " + repeat("!", 20000) + "0; }",
        "int main() { " + repeat("if (1) ", 5000) + "; }",
        "int f() { return f(); } int main() { f(); }",
        "int main() " + repeat("{", 5000) + repeat("}", 5000),
        repeat("struct s { ", 4000) + "int a;" + repeat(" } x;", 4000) + " int main() { }",
    };
    for (const auto& p : programs) EXPECT_EQ(run_program(p).result.error, 19) << p.substr(0, 40);
}

TEST(Bounds, StatementsLeaveNoValuesBehind) {
    // 2000 rounds of every statement form: one value left per round would
    // overflow the 1024-entry value stack.
    auto o = run_program(
        "struct s { int a[2]; } g = {{1, 2}};\n"
        "struct s get() { return g; }\n"
        "int f(int x) { switch (x % 3) { case 0: return 1; case 1: break; default: ; } return x ? 2 : 3; }\n"
        "void v() { return; }\n"
        "int main() { int i, j, n = 0; char b[142];\n"
        "  for (i = 0; i < 2000; i++) {\n"
        "    int k = i, m[2] = {1, 2};\n"
        "    if (f(i)) n++; else n--;\n"
        "    while (k > i) k--;\n"
        "    do k++; while (k < i);\n"
        "    for (j = 0; j < 2; j++) continue;\n"
        "    switch (i & 1) { case 0: n += m[0]; break; default: n += get().a[1]; }\n"
        "    i, j, k;\n"
        "    v();\n"
        "    if (setjmp(b) == 0) longjmp(b, 1);\n"
        "    n = n + (k == i + 1 ? 0 : 1000);\n"
        "  }\n"
        "  printf(\"%d\", n); return 0; }");
    EXPECT_EQ(o.result.error, 0) << o.result.message << " line " << o.result.position.line;
    EXPECT_EQ(o.output, "5000");
}

TEST(Bounds, RecordAndFunctionLimits) {
    // 103 tags of 10 members each: 1133 records from 113 names.
    std::string records;
    for (int i = 0; i < 103; ++i) records += "struct s" + std::to_string(i) + " { int a, b, c, d, e, f, g, h, k, l; };";
    EXPECT_EQ(run_program(records + "int main() { }").result.error, 56);
    std::string funcs;
    for (int i = 0; i < 201; ++i) funcs += "int f" + std::to_string(i) + "() { return 0; }\n";
    EXPECT_EQ(run_program(funcs + "int main() { }").result.error, 57);
}

TEST(Calls, SetjmpAndLongjmp) {
    auto o = run_program(
        "char buf[142]; int n;\n"
        "void deep(int k) { if (k == 0) longjmp(buf, 7); deep(k - 1); }\n"
        "int main() { int r;\n"
        "  r = setjmp(buf);\n"
        "  printf(\"r=%d \", r);\n"
        "  if (n++ < 2) deep(3);\n"
        "  printf(\"end %d\", n);\n"
        "  return r; }");
    EXPECT_EQ(o.result.error, 0) << o.result.message;
    EXPECT_EQ(o.output, "r=0 r=7 r=7 end 3");
    EXPECT_EQ(o.result.exit_code, 7);
    // longjmp with 0 resumes with 1, as in C.
    o = run_program("char b[142]; int main() { int r; r = setjmp(b); if (r == 0) longjmp(b, 0); return r; }");
    EXPECT_EQ(o.result.exit_code, 1);
    // A buffer whose first bytes were overwritten is refused.
    o = run_program("char b[142]; int main() { if (setjmp(b) == 0) { b[0] = 0; longjmp(b, 2); } return 0; }");
    EXPECT_EQ(o.result.error, 59);
}

TEST(RunControl, ExitStopAndStatementBound) {
    auto o = run_program("int main() { printf(\"a\"); exit(12); printf(\"b\"); }");
    EXPECT_EQ(o.result.exit_code, 12);
    EXPECT_EQ(o.output, "a");
    EXPECT_EQ(run_program("int main() { }").result.exit_code, 0);

    testing::StringHost host;
    host.stop_after = 4;
    Engine engine(host);
    RunResult r = engine.run("int main() {\n int i;\n for (i = 0; ; i++)\n  printf(\"x\");\n}");
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_EQ(host.lines, (std::vector<int>{3, 4, 4, 4}));
    EXPECT_EQ(host.output, "xx");

    testing::StringHost calls;
    calls.stop_after = 1000000;
    Engine traced(calls);
    traced.run(
        "char b[142]; int f(int n) { if (n == 0) longjmp(b, 1); return f(n - 1); }\n"
        "int g(int n) { return n ? g(n - 1) : 0; }\n"
        "int main() { if (!setjmp(b)) f(3); g(1); return 0; }");
    EXPECT_EQ(calls.deepest, 5);  // main and f(3) .. f(0)
    EXPECT_EQ(calls.depth, 0);

    Limits limits;
    limits.max_statements = 1000;
    EXPECT_EQ(run_program("int main() { while (1) ; }", limits).result.error, 60);
}

// Watch expressions evaluated at a chosen line, as the debugger asks for
// them: the replies name type and value, and the run goes on unchanged.
class WatchHost : public testing::StringHost {
public:
    WatchHost(int line, std::vector<std::string> expressions) : line_(line), expressions_(std::move(expressions)) {}
    bool hook_active() const override { return true; }
    void run_inspector(Inspector* inspector) override { inspector_ = inspector; }
    bool statement_hook(const Position& at) override {
        if (at.line == line_ && replies.empty() && inspector_)
            for (const auto& e : expressions_) replies.push_back(inspector_->watch(e));
        return false;
    }
    std::vector<std::string> replies;

private:
    int line_;
    std::vector<std::string> expressions_;
    Inspector* inspector_ = nullptr;
};

TEST(Watch, RepliesNameTypeAndValue) {
    const char* program =
        "struct pt { int x; int y; } origin = {3, 4};\n"
        "int table[3] = {7, 8, 9}; double half = 0.5; __int64 big = 3000000000;\n"
        "char *greeting = \"hi\\tthere\\n\\x01\";\n"
        "int twice(int v) { return v * 2; }\n"
        "int (*fp)(int) = twice;\n"
        "int main() { int n = 5; char c = 'q'; char low = 7; int *p = &n; long l = -3;\n"
        "  { int n = 6;\n"
        "    n++;\n"
        "  }\n"
        "  printf(\"%d\", n); return 0; }\n";
    WatchHost host(8, {"n", "c", "low", "p", "*p", "table", "table[1]", "half", "big", "greeting", "origin", "origin.y",
                       "twice", "fp", "twice(n)", "l", "nothing", "*(int *)0", "(n"});
    Engine engine(host);
    RunResult r = engine.run(program);
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(host.output, "5");  // the watch of twice(n) changed nothing
    ASSERT_EQ(host.replies.size(), 19u);
    const std::vector<std::string> want = {
        "int n=6",  // the inner block's n
        "char c='q'",
        "char low=7 (0x07)",
        "int *p->",  // followed by the address
        "int *p=5",
        "int table[3]={7, 8, 9}",
        "int table[1]=8",
        "float half=0.5",
        "__int64 big=3000000000",
        "char *greeting->\"hi\\tthere\\n\\x01\"",
        "struct pt origin",
        "int origin.y=4",
        "int twice()",
        "int (*fp)()",
        "float twice(n)=12",  // v * 2 is a double in the numeric model
        "long l=-3",
        "nothing ??",
        "*(int *)0 ??",
        "(n ??",
    };
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (i == 3)
            EXPECT_EQ(host.replies[i].substr(0, want[i].size()), want[i]);
        else
            EXPECT_EQ(host.replies[i], want[i]) << i;
    }
}

TEST(ErrorPosition, FollowsTheExecutedToken) {
    // The error is reported at the line of the token being executed, also
    // when a loop has jumped back over later lines.
    auto o = run_program("int main() {\n int i, a[4];\n for (i = 0;\n i < 10;\n i++)\n a[i * 1000000] = i;\n}");
    EXPECT_EQ(o.result.error, 88);
    EXPECT_EQ(o.result.position.line, 6);
    EXPECT_EQ(o.result.position.file_index, 0);
    o = run_program("int main() {\n int i;\n for (i = 3;\n 10 / i;\n i--) ;\n}");
    EXPECT_EQ(o.result.error, 27);
    EXPECT_EQ(o.result.position.line, 4);
}

TEST(ErrorPosition, NamesTheIncludeFile) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("kcinc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "helper.h") << "int twice(int v) { return 2 * v; }\nint crash(int *p) {\n  return *p;\n}\n";
    front::DirectoryIncludeReader reader(dir);
    testing::StringHost host;
    host.includes = &reader;
    Engine engine(host);
    RunResult r = engine.run("#include <helper.h>\nint main() {\n printf(\"%d\", twice(21));\n return crash(0);\n}\n");
    EXPECT_EQ(host.output, "42");
    EXPECT_EQ(r.error, 89);
    EXPECT_EQ(r.position.file_index, 1);
    EXPECT_EQ(r.position.line, 3);
    EXPECT_EQ(r.file_name, "helper.h");
    fs::remove_all(dir);
}

// A table added by another part of the library: a built-in that calls a
// program function back, as event handlers are called while a program waits.
void bi_apply_twice(Interp& in, std::span<const Value> args, Value& result) {
    Value once = in.call_program_function(in.arg_pointer(args[0]), args.subspan(1, 1));
    result = in.call_program_function(in.arg_pointer(args[0]), std::span<const Value>(&once, 1));
}
void bi_strlen_plus_one(Interp& in, std::span<const Value> args, Value& result) {
    result = in.make_int(std::int32_t(in.read_string(in.arg_pointer(args[0])).size() + 1));
}
constexpr BuiltinDef kExtra[] = {
    {"apply_twice", 200, 2, 2, bi_apply_twice},
    {"strlen", 52, 1, 1, bi_strlen_plus_one},
};

TEST(Builtins, TablesExtendTheRegistryAndCallBack) {
    BuiltinRegistry registry;
    registry.add(core_builtins());
    registry.add(kExtra);
    EXPECT_EQ(registry.find("strlen")->fn, &bi_strlen_plus_one);
    EXPECT_EQ(registry.code_of("printf"), 13);
    EXPECT_EQ(registry.code_of("nothing"), 0);
    testing::StringHost host;
    Engine engine(host, Limits{}, registry);
    RunResult r = engine.run(
        "int k; int triple(int v) { k++; return v * 3; }\n"
        "int main() { int x = 1 + apply_twice(triple, 2); printf(\"%d %d %d\", x, k, strlen(\"ab\")); return x; }");
    EXPECT_EQ(r.error, 0) << r.message;
    EXPECT_EQ(host.output, "19 2 3");
    r = engine.run("int main() { return apply_twice(5, 1); }");
    EXPECT_EQ(r.error, 22);
    r = engine.run("int main() { return apply_twice(1); }");
    EXPECT_EQ(r.error, 77);
}

}  // namespace
}  // namespace tarnwick::kernelc
