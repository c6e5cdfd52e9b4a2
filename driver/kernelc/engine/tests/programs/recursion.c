/* Recursion: Fibonacci, Ackermann, Towers of Hanoi, gcd. */
int fib(int n) {
    if (n < 2) return n;
    return fib(n - 1) + fib(n - 2);
}
int ack(int m, int n) {
    if (m == 0) return n + 1;
    if (n == 0) return ack(m - 1, 1);
    return ack(m - 1, ack(m, n - 1));
}
int moves;
void hanoi(int n, int from, int to, int via) {
    if (n == 0) return;
    hanoi(n - 1, from, via, to);
    moves++;
    hanoi(n - 1, via, to, from);
}
int gcd(int a, int b) { return b == 0 ? a : gcd(b, a % b); }
int depth(int n) {
    int pad[10];
    pad[n % 10] = n;
    if (n == 0) return 0;
    return 1 + depth(n - 1) + pad[n % 10] - n;
}
int main() {
    int i;
    for (i = 0; i <= 20; i += 5) printf("fib(%d)=%d\n", i, fib(i));
    printf("ack(2,3)=%d ack(3,3)=%d\n", ack(2, 3), ack(3, 3));
    hanoi(10, 1, 3, 2);
    printf("hanoi moves %d\n", moves);
    printf("gcd %d %d %d\n", gcd(1071, 462), gcd(17, 5), gcd(100, 75));
    printf("depth %d\n", depth(100));
    return 7;
}
