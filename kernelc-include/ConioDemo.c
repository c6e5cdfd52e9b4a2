/* ConioDemo.c - the console of a Kernel C program: what it writes reaches
   the reads of its file, what the client writes is its input.  Give it a
   line of input (or none: it does not wait for input); it ends with a
   pass/fail summary and returns the number of failed checks. */
#include <checks.h>
#include <stdio.h>

int main() {
    char line[100];
    int in_avail, out_room, n;
    check(puts("Hello ") == 6, "puts writes its bytes and no newline");
    puts("World!\n");
    check(putchar('*') == '*', "putchar answers the byte");
    printf("\n");
    n = printf("%s %d %x %5.2f|%-4s|\n", "printf:", 42, 255, 3.14159, "ab");
    check(n == 26, "printf counts what it wrote");
    fflush(stdout);
    check(wait_for_stdin(1, 0) == 0, "input waiting switched off");
    n = ConBufState(&in_avail, &out_room);
    check(n >= 0 && n < 256, "ConBufState: the output ring holds less than 256 bytes");
    if (gets(line))
        printf("your line: %s\n", line);
    else
        printf("no input given\n");
    wait_for_stdin(1, 1);
    return summary("ConioDemo");
}
