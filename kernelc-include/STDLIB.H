/* STDLIB.H - memory, conversions and process control. */
#ifndef STDLIB_H_INCLUDED
#define STDLIB_H_INCLUDED 1

#ifndef NULL
#define NULL 0
#endif
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1

/* Blocks belong to the program and are freed when its file is closed.
   free returns 0 when freed, 1 for NULL, 2 for memory that is not a block
   of this program. */
void *malloc(int n);
void *calloc(int n, int size);
int free(void *p);
int address_is_valid(void *p);

int atoi(char *s);
long atol(char *s);
double atof(char *s);

void exit(int value);
/* Asks the operations assistant to start the command; does not wait. */
int system(char *command);

#define abs(x) ((x) < 0 ? -(x) : (x))

#endif
