int main() {
    double x = 0, y = 1, t;
    int i;
    for (i = 0; i < 300000; i++) {
        t = x * 0.999 + y * 0.001;
        y = y * 0.5 + t / 3.0;
        x = t - y * 0.25;
    }
    printf("%.10f %.10f\n", x, y);
    return 0;
}
