/* Strings: library calls, hand-written loops and formatting. */
void reverse(char* s) {
    int i, j;
    char t;
    for (i = 0, j = strlen(s) - 1; i < j; i++, j--) {
        t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
}
int count(char* s, char c) {
    int n = 0;
    while (*s) {
        if (*s == c) n++;
        s++;
    }
    return n;
}
int main() {
    char buf[64], other[32];
    char* p;
    strcpy(buf, "Hello");
    strcat(buf, ", world");
    printf("[%s] %d\n", buf, strlen(buf));
    printf("%d %d %d\n", strcmp("abc", "abd") < 0, strcmp("b", "ab") > 0, strcmp("x", "x"));
    strcpy(other, buf);
    reverse(other);
    printf("%s\n", other);
    printf("l=%d o=%d\n", count(buf, 'l'), count(buf, 'o'));
    p = strchr(buf, 'w');
    printf("%s|%s\n", p, strrchr(buf, 'o'));
    sprintf(other, "%d-%s-%c", 42, "x", 'y');
    printf("%s %d\n", other, strlen(other));
    printf("[%10s][%-6s][%.3s]\n", "right", "left", "truncate");
    for (p = buf; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = *p - 'a' + 'A';
    printf("%s\n", buf);
    memset(other, 'z', 5);
    other[5] = 0;
    printf("%s %d\n", other, strncmp("abcdef", "abcxyz", 3));
    return 0;
}
