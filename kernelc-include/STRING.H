/* STRING.H - strings and memory.  Every pointer is checked: reading
   outside the program's memory ends the run with error 89, writing with
   error 88. */
#ifndef STRING_H_INCLUDED
#define STRING_H_INCLUDED 1

#ifndef NULL
#define NULL 0
#endif

int strcmp(char *a, char *b);
int strncmp(char *a, char *b, int n);
char *strcpy(char *d, char *s);
char *strncpy(char *d, char *s, int n);
char *strcat(char *d, char *s);
char *strncat(char *d, char *s, int n);
int strlen(char *s);
char *strchr(char *s, int c);
char *strrchr(char *s, int c);
void *memset(void *p, int c, int n);
void *memcpy(void *d, void *s, int n);

#endif
