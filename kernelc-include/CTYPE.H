/* CTYPE.H - character classes as macros (the argument is evaluated more
   than once). */
#ifndef CTYPE_H_INCLUDED
#define CTYPE_H_INCLUDED 1

#define isdigit(c) ((c) >= '0' && (c) <= '9')
#define isupper(c) ((c) >= 'A' && (c) <= 'Z')
#define islower(c) ((c) >= 'a' && (c) <= 'z')
#define isalpha(c) (isupper(c) || islower(c))
#define isalnum(c) (isalpha(c) || isdigit(c))
#define isxdigit(c) (isdigit(c) || ((c) >= 'a' && (c) <= 'f') || ((c) >= 'A' && (c) <= 'F'))
#define isspace(c) ((c) == ' ' || ((c) >= 9 && (c) <= 13))
#define isprint(c) ((c) >= 32 && (c) <= 126)
#define isgraph(c) ((c) > 32 && (c) <= 126)
#define iscntrl(c) (((c) >= 0 && (c) < 32) || (c) == 127)
#define ispunct(c) (isgraph(c) && !isalnum(c))
#define isascii(c) ((c) >= 0 && (c) <= 127)
#define toupper(c) (islower(c) ? (c) - 'a' + 'A' : (c))
#define tolower(c) (isupper(c) ? (c) - 'A' + 'a' : (c))

#endif
