// The target that owns the tests' precompiled header needs a program of its
// own; it does nothing.
int main() { return 0; }
