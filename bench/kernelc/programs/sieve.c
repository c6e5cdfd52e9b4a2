char flags[100000];
int main() {
    int i, j, n, pass;
    for (pass = 0; pass < 5; pass++) {
        for (i = 0; i < 100000; i++) flags[i] = 1;
        n = 0;
        for (i = 2; i < 100000; i++)
            if (flags[i]) {
                n++;
                for (j = i + i; j < 100000; j += i) flags[j] = 0;
            }
    }
    printf("%d\n", n);
    return 0;
}
