/* StdlibCheck.c - checks the memory, conversion and process functions of
   STDLIB.H.  It ends with a pass/fail summary and returns the number of
   failed checks. */
#include <checks.h>
#include <stdio.h>
#include <stdlib.h>

int main() {
    char *m, *c;
    int i, zero;
    m = malloc(64);
    check(m != NULL && address_is_valid(m) && address_is_valid(m + 63), "malloc gives valid memory");
    zero = 1;
    for (i = 0; i < 64; i++)
        if (m[i] != 0) zero = 0;
    check(zero, "malloc's memory is zeroed");
    c = calloc(4, 8);
    check(c != NULL && address_is_valid(c + 31), "calloc gives n times size bytes");
    check(free(m) == 0, "free of a block answers 0");
    check(!address_is_valid(m), "a freed block is no longer valid");
    check(free(NULL) == 1, "free of NULL answers 1");
    check(free((void*)&zero) == 2, "free of memory that is no block answers 2");
    free(c);
    check(atoi("  -42xyz") == -42, "atoi");
    check(atol("123456") == 123456, "atol");
    check(atof("2.5e2") == 250.0, "atof");
    check(abs(-7) == 7 && abs(7) == 7, "abs");
    check(EXIT_SUCCESS == 0 && EXIT_FAILURE == 1, "the exit values");
    return summary("StdlibCheck");
}
