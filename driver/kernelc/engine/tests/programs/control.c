/* Control flow: switch, goto, do-while, break, continue, conditional chains. */
enum color { RED, GREEN = 5, BLUE };
char* name(int c) {
    switch (c) {
        case RED: return "red";
        case GREEN: return "green";
        case BLUE: return "blue";
        default: return "other";
    }
}
int classify(int n) {
    int r = 0;
    switch (n % 4) {
        case 0: r += 1;
        case 1: r += 10; break;
        case 2: r += 100;
        default: r += 1000;
    }
    return r;
}
int main() {
    int i, n, found;
    for (i = 0; i < 8; i++) printf("%d ", classify(i));
    printf("\n%s %s %s %s\n", name(RED), name(GREEN), name(BLUE), name(3));
    n = 0;
    for (i = 0; i < 20; i++) {
        if (i % 3 == 0) continue;
        if (i > 15) break;
        n += i;
    }
    printf("n=%d\n", n);
    i = 0;
    do {
        i += 3;
    } while (i < 10);
    printf("do %d\n", i);
    i = 0;
again:
    i++;
    if (i < 5) goto again;
    printf("goto %d\n", i);
    found = -1;
    for (i = 0; i < 10; i++) {
        for (n = 0; n < 10; n++)
            if (i * n == 42) goto done;
    }
done:
    printf("found %d %d\n", i, n);
    for (i = 0; i < 6; i++) printf("%s ", i < 2 ? "low" : i < 4 ? "mid" : "high");
    printf("\n");
    n = 0;
    for (i = 0; i < 3; i++) switch (i) {
            case 1: continue;
            default: n += 10;
        }
    printf("switch-continue %d\n", n);
    i = 0;
    while (1) {
        if (++i == 7) break;
    }
    printf("while %d %d\n", i, found);
    return 0;
}
