/* A small stack machine: an enum of opcodes, a switch, structs and sprintf. */
enum op { PUSH, ADD, MUL, DUP, SWAP, JNZ, DEC, PRINT, HALT };
struct insn {
    int op;
    int arg;
};
struct insn prog[] = {{PUSH, 1}, {PUSH, 10}, /* acc, counter */
                      {SWAP, 0}, {PUSH, 3},  {MUL, 0}, {PRINT, 0}, {SWAP, 0}, {DEC, 0}, {DUP, 0}, {JNZ, 2}, {HALT, 0}};
int stack[16];
int sp;
char line[64];
int run() {
    int pc = 0, steps = 0, a, b;
    for (;;) {
        struct insn* i = &prog[pc++];
        steps++;
        switch (i->op) {
            case PUSH: stack[sp++] = i->arg; break;
            case ADD:
                b = stack[--sp];
                a = stack[--sp];
                stack[sp++] = a + b;
                break;
            case MUL:
                b = stack[--sp];
                a = stack[--sp];
                stack[sp++] = a * b % 1000003;
                break;
            case DUP:
                stack[sp] = stack[sp - 1];
                sp++;
                break;
            case SWAP:
                a = stack[sp - 1];
                stack[sp - 1] = stack[sp - 2];
                stack[sp - 2] = a;
                break;
            case JNZ:
                if (stack[--sp]) pc = i->arg;
                break;
            case DEC: stack[sp - 1]--; break;
            case PRINT:
                sprintf(line, "[%3d] %-8d|", steps, stack[sp - 1]);
                printf("%s\n", line);
                break;
            case HALT: return steps;
            default: return -1;
        }
    }
}
int main() {
    int n = run();
    printf("steps %d sp %d top %d\n", n, sp, stack[sp - 1]);
    return 0;
}
