/* switch with case labels inside nested statements (the unrolled copy
   loop), nested switches, and break/continue between loops and switches. */
void copy_unrolled(char* to, char* from, int count) {
    int n = (count + 7) / 8;
    if (count == 0) return;
    switch (count % 8) {
        case 0: do { *to++ = *from++;
                case 7: *to++ = *from++;
                case 6: *to++ = *from++;
                case 5: *to++ = *from++;
                case 4: *to++ = *from++;
                case 3: *to++ = *from++;
                case 2: *to++ = *from++;
                case 1: *to++ = *from++;
            } while (--n > 0);
    }
}

/* Labels in a nested block and in both branches of an if. */
int nested_labels(int v, int flag) {
    int r = 0;
    switch (v) {
        case 1:
            r += 1;
            {
                r += 2;
                case 2: r += 4;
            }
            if (flag) case 3:
                r += 8;
            else {
                r += 16;
                case 4: r += 32;
            }
            break;
        case 5:
            r += 64;
            for (flag = 0; flag < 3; flag++) {
                r += 100;
                case 6: r += 1000;
            }
            break;
        default: r = -1;
    }
    return r;
}

/* A switch inside a loop inside a switch; break and continue find the
   right owner. */
int interplay(int limit) {
    int i, total = 0;
    switch (limit & 1) {
        case 0:
            for (i = 0; i < limit; i++) {
                switch (i % 4) {
                    case 0: continue;
                    case 1: total += 1; break;
                    case 2:
                        if (i > 5) break;
                        total += 10;
                    default: total += 100;
                }
                total += 1000;
                if (i == 9) break;
            }
            total += 5;
            break;
        case 1:
            i = 0;
            while (1) {
                i++;
                switch (i) {
                    case 3: continue;
                    case 6: break;
                    default: total += i;
                }
                if (i >= 6) break;
            }
            total += 7000;
    }
    return total;
}

/* char values, negative values and values that only fit after the
   conversion to int. */
int classify(char c) {
    switch (c) {
        case 'a':
        case 'e':
        case 'i':
        case 'o':
        case 'u': return 1;
        case ' ': return 2;
        case -1: return 3;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return 4;
    }
    return 0;
}

/* Nested switches with cases at several depths. */
int nested_switch(int a, int b) {
    int r = 0;
    switch (a) {
        case 0:
            switch (b) {
                case 0: r = 1; break;
                case 1: r = 2;
                default: r += 3;
            }
            r += 10;
            break;
        case 1:
            if (b) {
                case 2:
                    switch (b) {
                        default: r += 100;
                        case 9: r += 200;
                    }
            }
            break;
    }
    return r;
}

int main() {
    char src[40], dst[40];
    int i, counts[5] = {1, 8, 9, 17, 23};
    for (i = 0; i < 39; i++) src[i] = 'a' + i % 26;
    src[39] = 0;
    for (i = 0; i < 5; i++) {
        memset(dst, '.', 39);
        dst[39] = 0;
        copy_unrolled(dst, src, counts[i]);
        printf("%2d %s\n", counts[i], dst);
    }
    for (i = 0; i <= 7; i++) printf("%d %d | ", nested_labels(i, 0), nested_labels(i, 1));
    printf("\n%d %d %d %d\n", interplay(12), interplay(4), interplay(7), interplay(0));
    for (i = 0; "hi 2u\377x"[i]; i++) printf("%d", classify("hi 2u\377x"[i]));
    printf("\n");
    for (i = 0; i < 9; i++) printf("%d ", nested_switch(i / 3, i % 3));
    printf("\n");
    return 0;
}
