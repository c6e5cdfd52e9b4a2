/* Floating point: arithmetic, conversions, NaN comparisons and printf's %f %e %g. */
double root(double x) {
    double r = x;
    int i;
    for (i = 0; i < 30; i++) r = (r + x / r) / 2;
    return r;
}
int main() {
    double a = 1.5, b = -2.25, s = 0;
    int i;
    float f = 0.1;
    printf("%f %f %f %f\n", a + b, a - b, a * b, a / b);
    printf("%.3f %.10f %e %g %g\n", root(2), root(10), 12345.678, 0.0001234, 1e20);
    for (i = 1; i <= 1000; i++) s += 1.0 / i;
    printf("harmonic %.12f\n", s);
    printf("%8.3f|%-8.2f|%+.1f|%08.2f\n", 3.14159, 2.5, 7.25, -1.5);
    printf("%g %g %g %G\n", 100000.0, 1000000.0, 0.5, 1e-10);
    i = 3.99;
    printf("trunc %d %d\n", i, (int)-3.99);
    printf("float %f\n", f);
    printf("%e %.0f %.2e\n", 0.0, 2.5, 123456789.0);
    a = 1e308;
    printf("%g %g\n", a * 10, -a * 10);
    /* Every ordered comparison with NaN is false, and so is ==. */
    b = a * 10 - a * 10;
    printf("nan %d %d %d %d %d %d\n", b<1.0, b> 1.0, b <= 1.0, b >= 1.0, b == b, b != b);
    return 0;
}
