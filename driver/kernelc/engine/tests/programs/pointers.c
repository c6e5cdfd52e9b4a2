/* Pointers: arithmetic, pointers to pointers, function pointers. */
int add(int a, int b) { return a + b; }
int mul(int a, int b) { return a * b; }
int apply(int (*f)(), int a, int b) { return f(a, b); }
void swap(int* a, int* b) {
    int t = *a;
    *a = *b;
    *b = t;
}
int main() {
    int v[6], *p, *q, **pp, x, y, i;
    char* words[3];
    int (*op)();
    for (i = 0; i < 6; i++) v[i] = i * 11;
    p = v;
    q = &v[5];
    printf("%d %d %d ", *p, *(p + 2), q - p);
    printf("%d\n", *--q);
    p += 3;
    printf("%d %d\n", *p, p[-1]);
    x = 1;
    y = 2;
    swap(&x, &y);
    printf("%d %d\n", x, y);
    pp = &p;
    **pp = 99;
    printf("%d\n", v[3]);
    op = add;
    printf("%d %d %d\n", op(2, 3), apply(mul, 4, 5), apply(add, 6, 7));
    words[0] = "zero";
    words[1] = "one";
    words[2] = "two";
    for (i = 0; i < 3; i++) printf("%s:%c ", words[i], *words[i]);
    printf("\n%d\n", p > q);
    /* The index may come first. */
    printf("%c %d %c\n", 1 ["xyz"], 3 [v], 'a'[words - 'a'][0]);
    return 0;
}
