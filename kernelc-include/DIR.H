/* DIR.H - limits of file names on the driver's system. */
#ifndef DIR_H_INCLUDED
#define DIR_H_INCLUDED 1

#define MAXPATH 260
#define MAXDRIVE 3
#define MAXDIR 256
#define MAXFILE 256
#define MAXEXT 256

#endif
