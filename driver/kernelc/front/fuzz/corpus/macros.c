#define SQ(x) ((x) * (x))
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#define N 10
#define LONG_BODY 1 + 2 + 3
#if N > 5 && defined(N) || 0x10
/* The body has no parentheses, so this reads 100 + 10 - -1 + 2 + 3. */
int big = SQ(N) + MAX(N, 3) - -LONG_BODY;
#elif N
int mid;
#else
int small;
#endif
#undef N
#ifndef N
char c = '\n', d = '\101';
#endif
