/* Parses numbers and words out of strings and builds text from them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main() {
    char buf[80];
    char word[16];
    char rest[32];
    int a, b, n, used;
    int u;
    double d;

    n = sscanf("  42,-7 words here", "%d,%d %15s %n", &a, &b, word, &used);
    printf("%d %d %d %s %d\n", n, a, b, word, used);
    n = sscanf("0x1f 017 -3", "%i %i %i", &a, &b, &u);
    printf("%d %d %d %d\n", n, a, b, u);
    n = sscanf("key=value;tail", "%[^=]=%[^;];%s", word, rest, buf);
    printf("%d [%s] [%s] [%s]\n", n, word, rest, buf);
    n = sscanf("3.25e2xyz", "%lf%s", &d, rest);
    printf("%d %g %s\n", n, d, rest);
    n = sscanf("abc", "%d", &a);
    printf("%d\n", n);
    n = sscanf("", "%d", &a);
    printf("%d\n", n);

    strcpy(buf, "start");
    strncat(buf, "-middle-", 4);
    strncat(buf, "end", 10);
    printf("%s %d\n", buf, (int)strlen(buf));
    printf("%g %g %d %d\n", atof("1.5"), atof("-2e-3junk"), atoi("  123abc"), atoi("-9"));
    n = sprintf(buf, "%-6s|%6.2f|%04x", "ab", 3.14159, 255);
    printf("%d %s\n", n, buf);
    return 0;
}
