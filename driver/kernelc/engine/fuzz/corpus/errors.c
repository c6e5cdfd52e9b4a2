struct s {
    int a;
    char b[3];
} g = {1, "ab"};
char jb[142];
int f(int n) {
    if (n > 3) longjmp(jb, n);
    return f(n + 1) * 2;
}
int main() {
    int* p = 0;
    if (setjmp(jb) == 0) f(0);
    switch (g.a) {
        case 1: goto end;
        default: break;
    }
end:
    printf("%s %d %5.2f %I64d\n", g.b, g.a ? 3 : 4, 1.0 / 3, 1i64 << 3);
    return *p;
}
