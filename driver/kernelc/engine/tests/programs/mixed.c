/* Mixed features: pointer compound assignment, arrays of structures,
   typedef'd function pointers, casts, nested members, comma operators. */
typedef int (*binop)();
typedef struct item {
    char name[12];
    int qty;
    double price;
} item;
struct shelf {
    int count;
    item items[4];
    struct {
        int x;
        int y;
    } pos;
};
int add(int a, int b) { return a + b; }
int sub(int a, int b) { return a - b; }
int fold(binop f, int* v, int n) {
    int acc = v[0], i;
    for (i = 1; i < n; i++) acc = f(acc, v[i]);
    return acc;
}
double total(struct shelf* s) {
    double t = 0;
    int i;
    for (i = 0; i < s->count; i++) t += s->items[i].qty * s->items[i].price;
    return t;
}
int main() {
    struct shelf s;
    int v[5], *p, *end, i, j;
    char c, *q;
    binop ops[2];
    for (i = 0; i < 5; i++) v[i] = (i + 1) * (i + 1);
    ops[0] = add;
    ops[1] = sub;
    printf("fold %d %d\n", fold(ops[0], v, 5), fold(ops[1], v, 5));
    p = v;
    p += 2;
    end = v + 5;
    printf("%d %d %d %d\n", *p, end - p, p < end, p >= end);
    p -= 1;
    printf("%d\n", *p);
    s.count = 3;
    strcpy(s.items[0].name, "bolt");
    s.items[0].qty = 10;
    s.items[0].price = 0.25;
    strcpy(s.items[1].name, "nut");
    s.items[1].qty = 20;
    s.items[1].price = 0.1;
    strcpy(s.items[2].name, "gear");
    s.items[2].qty = 2;
    s.items[2].price = 3.75;
    s.pos.x = 4;
    s.pos.y = -2;
    printf("total %.2f at %d,%d first %s\n", total(&s), s.pos.x, s.pos.y, s.items[0].name);
    s.items[3] = s.items[2];
    s.items[3].name[0] = 'G';
    printf("%s %s %d\n", s.items[2].name, s.items[3].name, (int)sizeof(item));
    c = 'x';
    q = &c;
    *q = *q - 1;
    printf("%c %d\n", c, (int)(char)300);
    for (i = 0, j = 10; i < j; i += 3, j -= 2)
        ;
    printf("comma %d %d\n", i, j);
    i = (j = 3, j + 4);
    printf("%d %d\n", i, j);
    printf("%d %d %d\n", 17 & 5 | 2, 6 ^ 3 << 1, ~0 >> 28);
    printf("%d %d\n", -17 / 5, -17 % 5);
    return 0;
}
