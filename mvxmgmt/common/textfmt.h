// Text formatting for the records' text lines, instance names and ordinals.
//
// FormatText produces exactly what std::snprintf produces for the same
// format and arguments, byte for byte, truncation included: at most `room`
// bytes are written, the last of them a NUL, nothing past the text's NUL is
// touched, and the result is the length the whole text would have. It
// handles the conversions the agent's fixed formats use (%d %i %u %x %X %c
// %s %%, with the flags - 0 + space #, a width and a precision given as
// digits) itself, without the C library's locale and stream machinery, and
// hands any other format to std::vsnprintf whole.
#pragma once

#include <cstdarg>
#include <cstddef>

// The formats are checked as the C library's are (the C99 archetype on
// Windows, where the runtime's printf archetype is another one).
#if defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
#define MVX_PRINTF_LIKE(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define MVX_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#endif

namespace mvx {

int FormatText(char* out, size_t room, const char* format, ...) MVX_PRINTF_LIKE(3, 4);
int FormatTextV(char* out, size_t room, const char* format, va_list args) MVX_PRINTF_LIKE(3, 0);

}  // namespace mvx
