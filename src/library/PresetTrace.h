#pragma once

#include <cstdarg>
#include <cstdio>

/** Prints one piece of the preset store's running trace to standard output
    and flushes it at once, so that the trace survives a crash. */
inline void presetTrace (const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 1, 2)))
#endif
    ;

inline void presetTrace (const char* format, ...)
{
    va_list args;
    va_start (args, format);
    std::vprintf (format, args);
    va_end (args);
    std::fflush (stdout);
}
