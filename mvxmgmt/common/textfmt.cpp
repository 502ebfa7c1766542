#include "mvxmgmt/common/textfmt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mvx {
namespace {

// One conversion: %[flags][width][.precision]conversion.
struct Conversion {
  bool left = false, zero = false, plus = false, space = false, alternate = false;
  int width = 0;
  int precision = -1;  // -1: none given
  char kind = 0;
};

// Widths and precisions above this are handed to the C library, so that the
// counts below never overflow.
constexpr int kMaxDigitsValue = 100000;

// Reads a run of digits at *p; false when it is longer than kMaxDigitsValue
// allows.
bool ReadNumber(const char** p, int* value) {
  int n = 0;
  while (**p >= '0' && **p <= '9') {
    n = n * 10 + (**p - '0');
    if (n > kMaxDigitsValue) return false;
    ++*p;
  }
  *value = n;
  return true;
}

// Parses the conversion after a '%' at *p and moves *p past it; false when
// it is one this formatter leaves to the C library (a length modifier, '*',
// a floating or pointer conversion, and the flags whose result the C
// standard leaves undefined: '0' on %c or %s, '#' on all but %x and %X).
bool ParseConversion(const char** p, Conversion* c) {
  for (;; ++*p) {
    switch (**p) {
      case '-': c->left = true; continue;
      case '0': c->zero = true; continue;
      case '+': c->plus = true; continue;
      case ' ': c->space = true; continue;
      case '#': c->alternate = true; continue;
      default: break;
    }
    break;
  }
  if (!ReadNumber(p, &c->width)) return false;
  if (**p == '.') {
    ++*p;
    if (!ReadNumber(p, &c->precision)) return false;
  }
  c->kind = **p;
  switch (c->kind) {
    case 'd': case 'i': case 'u':
      if (c->alternate) return false;
      break;
    case 'x': case 'X':
      break;
    case '%':
      // Only the bare "%%": anything between the two signs is left to the
      // C library.
      if (c->left || c->zero || c->plus || c->space || c->alternate || c->width != 0 ||
          c->precision != -1)
        return false;
      break;
    case 'c': case 's':
      if (c->zero || c->alternate) return false;
      break;
    default:
      return false;
  }
  ++*p;
  return true;
}

// The output: writes while there is room for the text and its NUL, and
// counts every byte of the whole text.
class Sink {
 public:
  Sink(char* out, size_t room) : out_(out), limit_(room == 0 ? 0 : room - 1) {}

  void Put(char ch) {
    if (length_ < limit_) out_[length_] = ch;
    ++length_;
  }
  void Repeat(char ch, size_t n) {
    if (n == 0) return;
    const size_t fits = length_ < limit_ ? limit_ - length_ : 0;
    const size_t put = n < fits ? n : fits;
    // Pads are mostly a character or two: a loop costs less than a call.
    if (put <= 8) {
      for (size_t i = 0; i < put; ++i) out_[length_ + i] = ch;
    } else {
      std::memset(out_ + length_, ch, put);
    }
    length_ += n;
  }
  void Append(const char* text, size_t n) {
    const size_t fits = length_ < limit_ ? limit_ - length_ : 0;
    if (fits != 0) std::memcpy(out_ + length_, text, n < fits ? n : fits);
    length_ += n;
  }
  // Ends the text with its NUL, where the room allows, and returns its
  // whole length.
  int Finish(size_t room) {
    if (room != 0) out_[length_ < limit_ ? length_ : limit_] = '\0';
    return static_cast<int>(length_);
  }

 private:
  char* out_;
  size_t limit_;  // bytes of text that fit before the NUL
  size_t length_ = 0;
};

size_t Pad(int width, size_t used) {
  return width > 0 && static_cast<size_t>(width) > used ? static_cast<size_t>(width) - used : 0;
}

void PutPadded(Sink* sink, const Conversion& c, const char* text, size_t n) {
  const size_t pad = Pad(c.width, n);
  if (!c.left) sink->Repeat(' ', pad);
  sink->Append(text, n);
  if (c.left) sink->Repeat(' ', pad);
}

// The digits of `magnitude` in `base`, written backward so that they end at
// `end`; returns where they start. The base is a constant in each
// instantiation, so the divisions are multiplications.
template <uint32_t base>
char* Digits(uint32_t magnitude, const char* digitSet, char* end) {
  char* at = end;
  do {
    *--at = digitSet[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  return at;
}

void PutInteger(Sink* sink, const Conversion& c, uint32_t magnitude, bool negative) {
  const bool hex = c.kind == 'x' || c.kind == 'X';
  const char* digitSet = c.kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[16];
  char* const end = buffer + sizeof buffer;
  const char* digits = end;
  // With a precision of 0 the value 0 has no digits at all.
  if (magnitude != 0 || c.precision != 0)
    digits = hex ? Digits<16>(magnitude, digitSet, end) : Digits<10>(magnitude, digitSet, end);
  const size_t n = static_cast<size_t>(end - digits);

  char prefix[2];
  size_t prefixLength = 0;
  if (c.kind == 'd' || c.kind == 'i') {
    if (negative)
      prefix[prefixLength++] = '-';
    else if (c.plus)
      prefix[prefixLength++] = '+';
    else if (c.space)
      prefix[prefixLength++] = ' ';
  } else if (hex && c.alternate && n != 0 && !(n == 1 && digits[0] == '0')) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = c.kind;
  }

  size_t zeros = c.precision > 0 && static_cast<size_t>(c.precision) > n
                     ? static_cast<size_t>(c.precision) - n
                     : 0;
  // The '0' flag pads with zeros after the sign, unless a precision is given
  // or the text is left-justified.
  if (c.zero && !c.left && c.precision < 0) zeros += Pad(c.width, prefixLength + zeros + n);
  const size_t pad = Pad(c.width, prefixLength + zeros + n);
  if (!c.left) sink->Repeat(' ', pad);
  sink->Append(prefix, prefixLength);
  sink->Repeat('0', zeros);
  sink->Append(digits, n);
  if (c.left) sink->Repeat(' ', pad);
}

}  // namespace

int FormatTextV(char* out, size_t room, const char* format, va_list args) {
  // One pass; a conversion it does not handle starts the whole text again
  // through the C library, from the arguments as they were. What was made
  // before it is the start of that text, so every byte written here is
  // written again the same.
  va_list start;
  va_copy(start, args);
  Sink sink(out, room);
  for (const char* p = format; *p != '\0';) {
    if (*p != '%') {
      // The C library's search, many bytes a step: most of a line is text.
      const size_t run = std::strcspn(p, "%");
      sink.Append(p, run);
      p += run;
      continue;
    }
    ++p;
    Conversion c;
    if (!ParseConversion(&p, &c)) {
      const int length = std::vsnprintf(out, room, format, start);
      va_end(start);
      return length;
    }
    switch (c.kind) {
      case '%': sink.Put('%'); break;
      case 'c': {
        const char ch = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        PutPadded(&sink, c, &ch, 1);
        break;
      }
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) text = c.precision < 0 || c.precision >= 6 ? "(null)" : "";
        const size_t n = c.precision < 0 ? std::strlen(text)
                                         : strnlen(text, static_cast<size_t>(c.precision));
        PutPadded(&sink, c, text, n);
        break;
      }
      case 'd': case 'i': {
        const int value = va_arg(args, int);
        const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value)
                                             : static_cast<uint32_t>(value);
        PutInteger(&sink, c, magnitude, value < 0);
        break;
      }
      default:
        PutInteger(&sink, c, va_arg(args, unsigned), false);
        break;
    }
  }
  va_end(start);
  return sink.Finish(room);
}

int FormatText(char* out, size_t room, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatTextV(out, room, format, args);
  va_end(args);
  return length;
}

}  // namespace mvx
