/* Quicksort through pointers, binary search, insertion sort of strings. */
int data[40];
char* names[] = {"pear", "apple", "fig", "banana", "kiwi", "cherry"};
void quick(int* a, int lo, int hi) {
    int i, j, pivot, t;
    if (lo >= hi) return;
    pivot = a[(lo + hi) / 2];
    i = lo;
    j = hi;
    while (i <= j) {
        while (a[i] < pivot) i++;
        while (a[j] > pivot) j--;
        if (i <= j) {
            t = a[i];
            a[i] = a[j];
            a[j] = t;
            i++;
            j--;
        }
    }
    quick(a, lo, j);
    quick(a, i, hi);
}
int find(int* a, int n, int key) {
    int lo = 0, hi = n - 1, mid;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        if (a[mid] == key) return mid;
        if (a[mid] < key)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}
int main() {
    int i, j, seed = 12345;
    char* t;
    for (i = 0; i < 40; i++) {
        seed = (seed * 75 + 74) % 65537;
        data[i] = seed % 1000;
    }
    quick(data, 0, 39);
    for (i = 0; i < 40; i++) printf("%d%c", data[i], i % 10 == 9 ? '\n' : ' ');
    printf("find %d %d\n", find(data, 40, data[17]) >= 0, find(data, 40, 1001));
    for (i = 1; i < 6; i++)
        for (j = i; j > 0 && strcmp(names[j - 1], names[j]) > 0; j--) {
            t = names[j];
            names[j] = names[j - 1];
            names[j - 1] = t;
        }
    for (i = 0; i < 6; i++) printf("%s ", names[i]);
    printf("\n");
    return data[0] % 256;
}
