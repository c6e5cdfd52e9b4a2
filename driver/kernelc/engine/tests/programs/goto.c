/* goto: into and out of loops and nested blocks, backwards, between
   branches, into a switch body. */
int trace[64];
int ntrace;

void note(int v) {
    if (ntrace < 64) trace[ntrace++] = v;
}

void show(char* what) {
    int i;
    printf("%s:", what);
    for (i = 0; i < ntrace; i++) printf(" %d", trace[i]);
    printf("\n");
    ntrace = 0;
}

/* Jumps into the middle of a while body: the loop must go on looping. */
int into_while(int n) {
    int i = 0;
    goto inside;
    while (i < n) {
        note(100 + i);
    inside:
        note(i);
        i++;
    }
    return i;
}

/* Into a for body: the step and the condition run after the body. */
int into_for(int start) {
    int i = start, sum = 0;
    goto body;
    for (i = 0; i < 5; i++) {
        sum += 100;
    body:
        sum += i;
    }
    return sum * 10 + i;
}

/* Into a do-while body, then out of it again from a nested block. */
int into_do(void) {
    int i = 7, n = 0;
    goto mid;
    do {
        n += 1000;
    mid:
        n += i;
        if (i == 3) {
            { goto leave; }
        }
        i--;
    } while (i > 0);
    return -1;
leave:
    return n;
}

/* Into a nested block two levels down; the enclosing block then ends at
   its own closing brace, and the statements after it run. */
int into_nested(int x) {
    int r = 0;
    if (x > 100) {
        r = 1;
        {
            r += 2;
        deep:
            r += 4;
        }
        r += 8;
    }
    r += 16;
    if (x == 0) {
        x = 200;
        goto deep;
    }
    return r;
}

/* Between the branches of an if. */
int branches(int x) {
    int r = 0;
    if (x) {
        r += 1;
        goto other;
    } else {
        r += 10;
    other:
        r += 100;
    }
    return r;
}

/* Backwards, repeatedly, out of nested loops. */
int backwards(void) {
    int rounds = 0, i, j, hits = 0;
again:
    rounds++;
    for (i = 0; i < 4; i++) {
        for (j = 0; j < 4; j++) {
            if (i + j == rounds) {
                hits++;
                if (rounds < 5) goto again;
                goto out;
            }
        }
    }
out:
    return rounds * 100 + hits * 10 + i;
}

/* A loop built from gotos only, with a label on an inner statement of an if
   without braces. */
int label_loop(int n) {
    int k = 0, acc = 1;
top:
    if (k < n)
    step:
        acc = acc * 2;
    k++;
    if (k < n) goto top;
    if (acc < 1000 && k < 20) goto step;
    return acc * 100 + k;
}

/* Into a switch body: no case is tested, execution falls on from the label. */
int into_switch(int v) {
    int r = 0;
    if (v < 0) goto mid;
    switch (v) {
        case 0:
            r += 1;
        mid:
            r += 10;
        case 1: r += 100; break;
        default: r += 1000;
    }
    return r;
}

/* Out of a switch body, backwards and forwards. */
int out_of_switch(int x) {
    int n = 0;
back:
    n++;
    switch (x) {
        case 1:
            if (n < 4) goto back;
            break;
        case 2: goto fin;
    }
    n += 100;
fin:
    return n;
}

/* Into an inner loop of two nested loops: both keep looping. */
int into_inner(void) {
    int i = 1, j = 2, n = 0;
    goto in;
    for (i = 0; i < 3; i++) {
        for (j = 0; j < 3; j++) {
        in:
            note(i * 10 + j);
            n++;
        }
    }
    return n;
}

/* break and continue after a goto has entered the loop. */
int entered_then_break(void) {
    int i = 3, n = 0;
    goto go;
    while (1) {
        if (i % 2) {
            i += 3;
            continue;
        }
    go:
        n += i;
        i++;
        if (i > 12) break;
    }
    return n * 100 + i;
}

/* Out of loops whose body is a single if, to a label standing alone on the
   next line: the loops are left, not entered again. */
int out_of_unbraced(int stop) {
    int i, k = 0;
    for (i = 0; i < 5; i++)
        if (i == stop) goto out;
out:
    while (1)
        if (++k == 3) goto out2;
out2:
    do
        if (k++ > 5)
            goto out3;
        else
            note(k);
    while (1);
out3:
    return i * 100 + k;
}

int main() {
    printf("into_while %d\n", into_while(4));
    show("trace");
    printf("into_while0 %d\n", into_while(0));
    show("trace");
    printf("into_for %d %d\n", into_for(2), into_for(9));
    printf("into_do %d\n", into_do());
    printf("into_nested %d %d %d\n", into_nested(0), into_nested(5), into_nested(500));
    printf("branches %d %d\n", branches(1), branches(0));
    printf("backwards %d\n", backwards());
    printf("label_loop %d %d %d\n", label_loop(0), label_loop(3), label_loop(12));
    printf("into_switch %d %d %d %d\n", into_switch(-1), into_switch(0), into_switch(1), into_switch(2));
    printf("out_of_switch %d %d %d\n", out_of_switch(1), out_of_switch(2), out_of_switch(3));
    printf("into_inner %d\n", into_inner());
    show("trace");
    printf("entered_then_break %d\n", entered_then_break());
    printf("out_of_unbraced %d %d\n", out_of_unbraced(2), out_of_unbraced(9));
    show("trace");
    return 0;
}
