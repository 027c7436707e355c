// The processor's features as the C library holds them: glibc's
// <sys/platform/x86.h>, whose inline tests return C's _Bool, a name clang's
// C++ lacks (GCC's has it).
#pragma once

#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
