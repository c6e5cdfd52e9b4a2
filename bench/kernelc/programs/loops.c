int main() {
    int i, j, k, s = 0;
    for (i = 0; i < 100; i++)
        for (j = 0; j < 100; j++)
            for (k = 0; k < 100; k++) s = s + (i ^ j) + (k & 7);
    printf("%d\n", s);
    return 0;
}
