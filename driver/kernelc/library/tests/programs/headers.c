/* The textbook uses of SETJMP.H and CTYPE.H, adjacent string literals and
   decimal constants beyond 32 bits. */
#include <ctype.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

jmp_buf env;
int depth;

void dive(int n) {
    depth = n;
    if (n == 3) longjmp(env, 42);
    dive(n + 1);
}

int jumps(void) {
    int r = setjmp(env); /* in an initializer, then as a statement */
    int seen = r;
    if (r == 0) dive(0);
    if (setjmp(env) == 0) longjmp(env, 0);
    return seen * 10 + depth;
}

/* The classes answer non-zero, not necessarily 1. */
int classes(int c) {
    return !!isalnum(c) | !!isalpha(c) << 1 | !!iscntrl(c) << 2 | !!isdigit(c) << 3 | !!isgraph(c) << 4 |
           !!islower(c) << 5 | !!isprint(c) << 6 | !!ispunct(c) << 7 | !!isspace(c) << 8 | !!isupper(c) << 9 |
           !!isxdigit(c) << 10;
}

int main() {
    char word[] = "MiXeD 42!";
    char* p = word;
    int c, sum = 0;
    char lower[16];
    int n = 0;
    while (*p) lower[n++] = tolower(*p++);
    lower[n] = 0;
    printf("%s %d\n", lower, (int)(p - word));
    p = word;
    c = toupper(*p++);
    printf("%c %d\n", c, (int)(p - word));
    for (c = -1; c < 256; c++) sum = (sum * 31 + classes(c) + toupper(c) * 7 + tolower(c) * 3) % 1000003;
    printf("classes %d\n", sum);
    printf("jumps %d\n", jumps());
    printf(
        "con"
        "cat"
        "\n");
    printf("%s %d\n",
           "split "
           "over lines",
           (int)strlen("ab"
                       "cd"));
    printf("%d %d %d\n", 3000000000 > 2147483647, (int)sizeof(3000000000) == (int)sizeof(4294967296),
           (int)(3000000000 / 1000));
    return 0;
}
