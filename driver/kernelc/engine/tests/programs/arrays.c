/* Arrays: a sieve, sorting, a matrix product and initializers. */
char sieve[1000];
int table[5] = {5, 3, 9, 1, 7};
int grid[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
int primes[] = {2, 3, 5, 7, 11};
char word[] = "array";
int main() {
    int i, j, k, n, t;
    int a[3][3], b[3][3], c[3][3];
    for (i = 2; i < 1000; i++) sieve[i] = 1;
    for (i = 2; i * i < 1000; i++)
        if (sieve[i])
            for (j = i * i; j < 1000; j += i) sieve[j] = 0;
    n = 0;
    for (i = 0; i < 1000; i++) n += sieve[i];
    printf("primes below 1000: %d\n", n);
    for (i = 0; i < 5; i++)
        for (j = 0; j + 1 < 5 - i; j++)
            if (table[j] > table[j + 1]) {
                t = table[j];
                table[j] = table[j + 1];
                table[j + 1] = t;
            }
    for (i = 0; i < 5; i++) printf("%d ", table[i]);
    printf("\n");
    for (i = 0; i < 3; i++)
        for (j = 0; j < 3; j++) {
            a[i][j] = i + j;
            b[i][j] = i == j ? 2 : 1;
        }
    for (i = 0; i < 3; i++)
        for (j = 0; j < 3; j++) {
            c[i][j] = 0;
            for (k = 0; k < 3; k++) c[i][j] += a[i][k] * b[k][j];
        }
    for (i = 0; i < 3; i++) printf("%d %d %d\n", c[i][0], c[i][1], c[i][2]);
    printf("grid %d %d %d\n", grid[0][3], grid[2][1], grid[1][2]);
    printf("sizes %d %d %d %d\n", (int)sizeof(grid), (int)sizeof(grid[0]), (int)sizeof(primes), (int)sizeof(word));
    printf("%s %c\n", word, word[2]);
    return 0;
}
