/* REALTIME.H - time and priority of Kernel C programs.
   A program's level is one scale: 1..31 are thread priorities (the program
   starts at 8), 32 lies above every thread (ABOVETASKS), 33 at the bridge's
   interrupt level (ABOVEVMEBUS), 34 and 35 above that, 35 with every
   interrupt masked.  Above 31 a program opens no files and its delays
   busy-wait; above 32 it allocates no memory and starts no commands.  An
   event handler runs at 33 and cannot go below it. */
#ifndef REALTIME_H_INCLUDED
#define REALTIME_H_INCLUDED 1

#define LOWESTPRI 1
#define NORMALPRI 8
#define HIGHTASKPRI 15   /* the highest priority of ordinary threads */
#define HIGHSCHEDPRI 31  /* the highest thread priority */
#define ABOVETASKS 32
#define ABOVEVMEBUS 33
#define ABOVEDRIVERLOCK 34
#define ALLMASKED 35

/* The current level; priority_set answers the level read just before its
   last change (the asked one when nothing changed).  Lowering below the
   levels raised to, or 33 raises without lowering, end the program. */
int priority_get(void);
int priority_set(int level);

/* The performance counter and its counts per second. */
__int64 QueryTickCount(void);
__int64 QueryTicksPerSecond(void);
/* Expiries of every program's timers since the driver started. */
int TotalTimerTicks(void);
/* Waits t units of 100 ns (at least 1), in pieces of at most a second; a
   stop of the program ends the wait.  Answers the counter at the end. */
__int64 delay(__int64 t);

#define TICKS_PER_MILLISECOND 10000
#define TICKS_PER_SECOND 10000000

#endif
