/* MATH.H - floating constants.  Kernel C has one floating type, an 8-byte
   IEEE double computed in software. */
#ifndef MATH_H_INCLUDED
#define MATH_H_INCLUDED 1

#define M_E 2.71828182845904523536
#define M_LOG2E 1.44269504088896340736
#define M_LOG10E 0.434294481903251827651
#define M_LN2 0.693147180559945309417
#define M_LN10 2.30258509299404568402
#define M_PI 3.14159265358979323846
#define M_PI_2 1.57079632679489661923
#define M_PI_4 0.785398163397448309616
#define M_SQRT2 1.41421356237309504880
#define HUGE_VAL 1e999

#define fabs(x) ((x) < 0 ? -(x) : (x))

#endif
