/* FCNTLCheck.c - checks the low-level file calls and the open flags of
   FCNTL.H in the Kernel C file tree.  It ends with a pass/fail summary and
   returns the number of failed checks. */
#include <checks.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

int main() {
    int fd, n;
    char buf[32];
    fd = open("fcntlcheck.txt", O_RDWR | O_CREATE_ALWAYS);
    check(fd >= 0, "open creates the file");
    check(write(fd, "0123456789", 10) == 10, "write");
    check(lseek(fd, 4, SEEK_SET) == 4, "lseek from the start");
    n = read(fd, buf, 3);
    check(n == 3 && buf[0] == '4' && buf[2] == '6', "read after the seek");
    check(lseek(fd, -2, SEEK_END) == 8, "lseek from the end");
    check(close(fd) == 0, "close");
    fd = open("fcntlcheck.txt", O_WRONLY | O_APPEND);
    check(fd >= 0 && write(fd, "ab", 2) == 2, "open for appending");
    close(fd);
    fd = open("fcntlcheck.txt", O_RDONLY);
    memset(buf, 0, sizeof buf);
    n = read(fd, buf, sizeof buf);
    check(n == 12 && strcmp(buf, "0123456789ab") == 0, "the append went to the end");
    check(read(fd, buf, 1) == -1 && errno() == 10, "read at the end: -1, errno 10");
    close(fd);
    check(open("fcntlcheck.txt", O_RDWR | O_CREATE_NEW) == -1, "create new of an existing file fails");
    check(open("no such file", O_RDONLY) == -1 && errno() == 4, "a missing file: errno 4");
    check(open("../outside", O_RDONLY) == -1, "nothing outside the file tree");
    check(close(12345) == -1 && errno() == 7, "a descriptor this program never opened");
    return summary("FCNTLCheck");
}
