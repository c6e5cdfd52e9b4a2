char buf[256];
char words[8][16];
int main() {
    int i, n = 0, k;
    for (i = 0; i < 8; i++) sprintf(words[i], "word%d", i * 37);
    for (i = 0; i < 20000; i++) {
        strcpy(buf, words[i % 8]);
        strcat(buf, "-");
        strcat(buf, words[(i + 3) % 8]);
        n += strlen(buf);
        if (strcmp(buf, words[0]) > 0) n++;
        for (k = 0; buf[k]; k++)
            if (buf[k] == 'o') n++;
    }
    printf("%d\n", n);
    return 0;
}
