#include <A.H>
#include "b.h"
#if 0
#include <missing.h>
#elif 1
int ok = B;
#endif
#define E
#define F() 7
int z = F() E;
