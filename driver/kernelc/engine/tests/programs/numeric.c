/* Doubles: Gaussian elimination, series and integer/double mixing. */
double m[3][4] = {{2, 1, -1, 8}, {-3, -1, 2, -11}, {-2, 1, 2, -3}};
double absd(double x) { return x < 0 ? -x : x; }
int main() {
    int i, j, k, p;
    double f, t, x[3], e = 1, term = 1, pi = 0;
    for (i = 0; i < 3; i++) {
        p = i;
        for (k = i + 1; k < 3; k++)
            if (absd(m[k][i]) > absd(m[p][i])) p = k;
        for (j = 0; j < 4; j++) {
            t = m[i][j];
            m[i][j] = m[p][j];
            m[p][j] = t;
        }
        for (k = i + 1; k < 3; k++) {
            f = m[k][i] / m[i][i];
            for (j = i; j < 4; j++) m[k][j] = m[k][j] - f * m[i][j];
        }
    }
    for (i = 2; i >= 0; i--) {
        x[i] = m[i][3];
        for (j = i + 1; j < 3; j++) x[i] = x[i] - m[i][j] * x[j];
        x[i] = x[i] / m[i][i];
    }
    printf("x = %.6f %.6f %.6f\n", x[0], x[1], x[2]);
    for (i = 1; i < 18; i++) {
        term = term / i;
        e = e + term;
    }
    printf("e = %.15f\n", e);
    for (i = 0; i < 2000; i++) pi = pi + (i % 2 ? -4.0 : 4.0) / (2 * i + 1);
    printf("pi ~ %.8f %e %g\n", pi, pi * 1e10, pi / 1000);
    printf("%d %d %.3f\n", (int)(2.5 * 3), (int)(-7.9), 10 / 4.0);
    return 0;
}
