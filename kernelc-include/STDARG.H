/* STDARG.H - variable arguments.  Arguments after the named ones lie one
   after the other: char and int take 4 bytes, __int64 and double 8. */
#ifndef STDARG_H_INCLUDED
#define STDARG_H_INCLUDED 1

typedef char *va_list;

#define va_start(ap, last) (ap = (char *)&last + sizeof(last))
#define va_arg(ap, type) (*(type *)((ap += sizeof(type)) - sizeof(type)))
#define va_end(ap) (ap = 0)

#endif
