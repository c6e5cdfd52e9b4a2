/* printf conversions, flags, widths and precisions. */
int main() {
    int n = 255;
    double d = 3.14159265358979;
    printf("[%5s][%-5s][%.2s][%c][%3c][%-3c]\n", "ab", "cd", "xyz", 'q', 'r', 's');
    printf("[%05d][%+d][% d][%-6d][%6d][%.4d][%x][%X][%#x][%o][%#o][%u]\n", 42, 42, 42, 42, -42, 7, n, n, n, 8, 8, -1);
    printf("[%i][%ld][%5.1ld]\n", -5, 123456, 77);
    printf("[%f][%.0f][%.1f][%10.3f][%-10.2f][%+.2f][%010.4f]\n", d, d, d, d, d, d, -d);
    printf("[%e][%.2E][%12.4e][%g][%G][%.3g][%#g][%g]\n", d * 1000, d, -d / 100, d, 1e-5, 1234567.0, 2.0, 100.0);
    printf("[%*d][%-*d][%.*f]\n", 6, 12, 4, 3, 2, d);
    printf("[%%][%5%]\n");
    printf("[%f][%e][%g]\n", 0.0, -0.0, 1e300 * 1e10);
    return 0;
}
