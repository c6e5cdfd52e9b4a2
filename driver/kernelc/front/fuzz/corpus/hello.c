#include <a.h>
/* greeting */
int main() {
    printf("hello, %s\n", "world");
    return A(1, 2) + b;
}
