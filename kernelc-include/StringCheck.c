/* StringCheck.c - checks the string and memory functions of STRING.H.
   Run it on the chassis (write it to I\C); it ends with a pass/fail
   summary and returns the number of failed checks. */
#include <checks.h>
#include <stdio.h>
#include <string.h>

int main() {
    char a[40], b[40];
    char* p;
    check(strcmp("ab", "ab") == 0, "strcmp of equal strings");
    check(strcmp("ab", "b") == -1, "strcmp answers -1, no other negative number");
    check(strcmp("b", "ab") == 1, "strcmp answers 1");
    check(strcmp("\xff", "a") == 1, "strcmp compares unsigned bytes");
    check(strncmp("abcx", "abcy", 3) == 0, "strncmp stops after n");
    check(strncmp("abcx", "abcy", 4) < 0, "strncmp sees the 4th byte");
    p = strcpy(a, "Hello");
    check(p == a && strlen(a) == 5, "strcpy returns the destination");
    strcat(a, ", world");
    check(strcmp(a, "Hello, world") == 0, "strcat appends");
    strncat(a, "!!!", 1);
    check(strcmp(a, "Hello, world!") == 0, "strncat appends at most n");
    memset(b, 'z', sizeof b);
    strncpy(b, "ab", 5);
    check(b[0] == 'a' && b[2] == 0 && b[4] == 0 && b[5] == 'z', "strncpy pads with zeros up to n");
    check(strchr(a, 'o') == a + 4, "strchr finds the first");
    check(strrchr(a, 'o') == a + 8, "strrchr finds the last");
    check(strchr(a, 'q') == 0, "strchr of a missing byte is NULL");
    memset(b, 0, sizeof b);
    memcpy(b, "xyz", 1);
    check(b[0] == 'x' && b[1] == 0, "memcpy of 1 byte copies that byte");
    check(memset(b, 7, 3) == b && b[2] == 7 && b[3] == 0, "memset fills n bytes and returns its pointer");
    check(strlen("") == 0, "strlen of an empty string");
    return summary("StringCheck");
}
