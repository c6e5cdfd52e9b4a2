/* Writes a small table to a file, reads it back line by line and by
   fields, and prints what it found. */
#include <stdio.h>
#include <string.h>

int main() {
    FILE* f;
    char line[64];
    int lines = 0;
    int c;
    int a, b;
    double x;
    char name[16];
    int i;

    f = fopen("table.txt", "w");
    if (f == NULL) {
        printf("cannot create\n");
        return 1;
    }
    for (i = 1; i <= 5; i++) fprintf(f, "%d %d %g item%d\n", i, i * i, i / 4.0, i);
    fputs("end", f);
    fputc('\n', f);
    fclose(f);

    f = fopen("table.txt", "r");
    while (fgets(line, sizeof(line), f) != NULL) {
        lines++;
        printf("%2d: %s", lines, line);
    }
    fclose(f);

    f = fopen("table.txt", "r");
    while (fscanf(f, "%d %d %lf %15s", &a, &b, &x, name) == 4) printf("[%d %d %.2f %s]", a, b, x, name);
    printf("\n");
    c = fgetc(f);
    printf("next %c\n", c);
    ungetc(c, f);
    if (fgets(line, sizeof(line), f) != NULL) printf("rest %s", line);
    fclose(f);

    f = fopen("table.txt", "a");
    fprintf(f, "appended %s\n", "line");
    fclose(f);
    f = fopen("table.txt", "r");
    lines = 0;
    while ((c = fgetc(f)) != EOF)
        if (c == '\n') lines++;
    fclose(f);
    printf("%d lines\n", lines);
    return 0;
}
