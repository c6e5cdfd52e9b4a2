/* Text processing: character classes, word counts, static state, pointers. */
char* text = "The quick brown fox jumps over the lazy dog; the dog sleeps.  Fox 42 runs!";
int is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int lower(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
int counter() {
    static int calls;
    calls++;
    return calls;
}
int main() {
    int words = 0, letters = 0, digits = 0, in_word = 0, freq[26], i, best = 0;
    char *p, word[32];
    int len = 0, the = 0;
    for (i = 0; i < 26; i++) freq[i] = 0;
    for (p = text; *p; p++) {
        if (is_alpha(*p)) {
            letters++;
            freq[lower(*p) - 'a']++;
            if (!in_word) {
                words++;
                in_word = 1;
                len = 0;
            }
            if (len < 31) word[len++] = lower(*p);
        } else {
            if (in_word) {
                word[len] = 0;
                if (strcmp(word, "the") == 0) the++;
            }
            in_word = 0;
            if (*p >= '0' && *p <= '9') digits++;
        }
    }
    for (i = 1; i < 26; i++)
        if (freq[i] > freq[best]) best = i;
    printf("words %d letters %d digits %d the %d\n", words, letters, digits, the);
    printf("most %c (%d)\n", 'a' + best, freq[best]);
    counter();
    counter();
    printf("counter %d\n", counter());
    return 0;
}
