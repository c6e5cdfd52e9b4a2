/* SETJMP.H - non-local jumps.  A jmp_buf holds one jump point; longjmp
   reaches it only while the block that called setjmp is still running. */
#ifndef SETJMP_H_INCLUDED
#define SETJMP_H_INCLUDED 1

typedef int jmp_buf[2];

int setjmp(jmp_buf env);
void longjmp(jmp_buf env, int value);

#endif
