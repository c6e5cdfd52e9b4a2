/* Structures: members, pointers, copies, arguments, returns, a linked list. */
struct point {
    int x;
    int y;
};
struct rect {
    struct point lo;
    struct point hi;
    char name[8];
};
struct node {
    int value;
    struct node* next;
};
union word {
    int i;
    char c[4];
};
struct point make(int x, int y) {
    struct point p;
    p.x = x;
    p.y = y;
    return p;
}
int area(struct rect r) { return (r.hi.x - r.lo.x) * (r.hi.y - r.lo.y); }
void grow(struct rect* r, int d) {
    r->hi.x += d;
    r->hi.y += d;
}
int main() {
    struct rect r;
    struct point p, q;
    struct node *head, *n;
    union word w;
    int i, sum;
    r.lo = make(1, 2);
    r.hi = make(4, 6);
    strcpy(r.name, "box");
    printf("%s area %d\n", r.name, area(r));
    grow(&r, 2);
    printf("after grow %d %d area %d\n", r.hi.x, r.hi.y, area(r));
    p = make(3, 4);
    q = p;
    q.x = 10;
    printf("p %d %d q %d %d\n", p.x, p.y, q.x, q.y);
    head = 0;
    for (i = 1; i <= 5; i++) {
        n = (struct node*)malloc(sizeof(struct node));
        n->value = i * 10;
        n->next = head;
        head = n;
    }
    sum = 0;
    for (n = head; n; n = n->next) {
        sum += n->value;
        printf("%d ", n->value);
    }
    printf("sum %d\n", sum);
    while (head) {
        n = head->next;
        free(head);
        head = n;
    }
    w.i = 0x41424344;
    printf("union %c%c %d\n", w.c[0], w.c[3], (int)sizeof(w));
    printf("sizes %d %d\n", (int)sizeof(struct point), (int)sizeof(struct rect));
    return 0;
}
