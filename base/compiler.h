// Attributes of the compilers the project builds with (GCC and Clang, and
// mingw's GCC for the Windows build).
#pragma once

// Lets the compiler check the arguments of a printf-style function whose
// format is parameter `formatIndex` and whose values start at `firstValue`
// (1-based). The Windows build formats with mingw's C99 printf (not the
// system's), whose checks are gnu_printf's.
#ifdef _WIN32
#define RAVLON_PRINTF_FORMAT(formatIndex, firstValue) \
  __attribute__((format(gnu_printf, formatIndex, firstValue)))
#else
#define RAVLON_PRINTF_FORMAT(formatIndex, firstValue) \
  __attribute__((format(printf, formatIndex, firstValue)))
#endif
