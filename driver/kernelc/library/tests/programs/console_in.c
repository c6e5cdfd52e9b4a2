/* Reads numbers until a word, then words to the end of input, from the
   console; prints totals and the words in reverse. */
#include <stdio.h>
#include <string.h>

int main() {
    int v, sum = 0, count = 0, n;
    char words[10][32];
    int nwords = 0;
    int c;

    while ((n = scanf("%d", &v)) == 1) {
        sum += v;
        count++;
    }
    printf("numbers %d sum %d stop %d\n", count, sum, n);
    while (nwords < 10 && scanf("%31s", words[nwords]) == 1) nwords++;
    printf("words %d last scan %d\n", nwords, scanf("%d", &v));
    while (nwords > 0) printf("%s ", words[--nwords]);
    c = getchar();
    printf("\nend %d\n", c);
    return count;
}
