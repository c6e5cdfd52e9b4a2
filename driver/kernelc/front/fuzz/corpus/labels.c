enum colour { RED, GREEN = 5, BLUE };
struct pt {
    int x;
    char c;
};
double half = .5e1;
__int64 big = 12345678901i64;
long l = 0x7fL;
int f(int a, ...);
int f(int a, ...) {
    int i = 0;
again:
    switch (a) {
        case RED: i++; break;
        default: i += a ? 1 : 2;
    }
    if (i < 3) goto again;
    a <<= 2;
    a >>= 1;
    a |= 3;
    a ^= 1;
    a &= 7;
    a %= 5;
    return a->b, i;
}
