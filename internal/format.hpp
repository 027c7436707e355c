// Formatting into fixed buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace apdesc {

// snprintf into buf[size], the text cut to fit. For the callers whose result
// is documented as cut when it does not fit, and for those whose buffer holds
// the longest text the format can give (a static_assert beside the call says
// so). True when the whole text fit.
// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, so the format attribute checks every call
[[gnu::format(printf, 3, 4)]] inline bool format_text(char *buf, size_t size, const char *format,
                                                      ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, size, format, args);
    va_end(args);
    return n >= 0 && static_cast<size_t>(n) < size;
}

} // namespace apdesc
