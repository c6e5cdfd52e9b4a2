/* STDIO.H - console, message and file streams of Kernel C programs.
   A FILE * holds a stream value: 0 standard input, 1 standard output,
   2..4 the message streams (their text goes to the operations log), any
   other value a file opened with fopen. */
#ifndef STDIO_H_INCLUDED
#define STDIO_H_INCLUDED 1

typedef char FILE;

#ifndef NULL
#define NULL 0
#endif
#define EOF (-1)
#define BUFSIZ 1024
#define FILENAME_MAX 260

#define stdin ((FILE *)0)
#define stdout ((FILE *)1)
#define stderr ((FILE *)2)
#define stdaux ((FILE *)3)
#define stdprn ((FILE *)4)

#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

/* console */
int getchar(void);
int putchar(int c);
char *gets(char *buf);
int puts(char *s);
int fflush(FILE *stream);
int wait_for_stdin(int set, int value);
int wait_for_stdout(int set, int value);
int ConBufState(int *in_avail, int *out_room);

/* streams; fread and fwrite count bytes, fseek returns the new position */
FILE *fopen(char *name, char *mode);
int fclose(FILE *stream);
int fgetc(FILE *stream);
int fputc(int c, FILE *stream);
char *fgets(char *buf, int n, FILE *stream);
int fputs(char *s, FILE *stream);
int fread(void *buf, int size, int n, FILE *stream);
int fwrite(void *buf, int size, int n, FILE *stream);
__int64 ftell(FILE *stream);
__int64 fseek(FILE *stream, __int64 offset, int whence);
__int64 rewind(FILE *stream);
int ungetc(int c, FILE *stream);
#define getc(stream) fgetc(stream)
#define putc(c, stream) fputc(c, stream)

/* formatted input and output */
int printf(char *format, ...);
int fprintf(FILE *stream, char *format, ...);
int sprintf(char *buf, char *format, ...);
int scanf(char *format, ...);
int fscanf(FILE *stream, char *format, ...);
int sscanf(char *text, char *format, ...);

/* the last failing file operation: a small code and its NT status */
int errno(void);
int errno_sys(void);

#endif
