/* CTYPE.H - character classes.  They are functions of the library, so each
   evaluates its argument once, as C requires. */
#ifndef CTYPE_H_INCLUDED
#define CTYPE_H_INCLUDED 1

int isalnum(int c);
int isalpha(int c);
int isascii(int c);
int iscntrl(int c);
int isdigit(int c);
int isgraph(int c);
int islower(int c);
int isprint(int c);
int ispunct(int c);
int isspace(int c);
int isupper(int c);
int isxdigit(int c);
int tolower(int c);
int toupper(int c);

#endif
