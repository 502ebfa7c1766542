// A small check harness for the programs that run on both platforms: on
// Windows (and under Wine), where GoogleTest is not at hand, and on Linux
// over the simulation. Cases register themselves; each failed check prints
// where and what, the case goes on, and the run ends with the line
// "N passed, N failed" counting cases.
//
//   CHECK_CASE(Group, Name) { CHECK(x); CHECK_EQ(a, b); }
//   CHECK_CHILD(role) { return exitCode; }  // run as: PROGRAM --child role ARGS
//
// A program may register hooks that run around every case (a fresh world
// before it, the checks of what it left behind after it).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>

namespace check {

using CaseFn = void (*)();
using ChildFn = int (*)(int argc, char** argv);

struct CaseRegistrar {
  CaseRegistrar(const char* group, const char* name, CaseFn fn);
};
struct ChildRegistrar {
  ChildRegistrar(const char* role, ChildFn fn);
};

struct CaseHooks {
  CaseHooks(void (*before)(), void (*after)());
};

// Records a failed check of the running case.
void Fail(const char* file, int line, const std::string& what);

// The path of the running program, for starting it again as a child.
const std::string& ProgramPath();

template <class T>
std::string Show(const T& value) {
  std::ostringstream out;
  if constexpr (std::is_same_v<T, bool>) {
    out << (value ? "true" : "false");
  } else if constexpr (std::is_enum_v<T>) {
    out << static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    out << +value;
    bool showHex = value > 9;
    if constexpr (std::is_signed_v<T>) showHex = showHex || value < 0;
    if (showHex) out << " (0x" << std::hex << +static_cast<std::make_unsigned_t<T>>(value) << ")";
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    out << '"' << std::string_view(value) << '"';
  } else if constexpr (std::is_pointer_v<T>) {
    out << static_cast<const void*>(value);
  } else {
    out << value;
  }
  return out.str();
}

}  // namespace check

#define CHECK_CASE(group, name)                                                              \
  static void group##_##name();                                                              \
  static const ::check::CaseRegistrar group##_##name##_registrar(#group, #name,          \
                                                                     &group##_##name);       \
  static void group##_##name()

#define CHECK_CHILD(role)                                                                    \
  static int child_##role(int argc, char** argv);                                            \
  static const ::check::ChildRegistrar child_##role##_registrar(#role, &child_##role);    \
  static int child_##role([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

#define CHECK(condition)                                             \
  do {                                                               \
    if (!(condition)) ::check::Fail(__FILE__, __LINE__, #condition); \
  } while (0)

#define CHECK_EQ(actual, expected)                                                         \
  do {                                                                                     \
    const auto& check_actual_ = (actual);                                                  \
    const auto& check_expected_ = (expected);                                              \
    if (!(check_actual_ == check_expected_))                                               \
      ::check::Fail(__FILE__, __LINE__,                                                 \
                       std::string(#actual " == " #expected ": ") +                        \
                           ::check::Show(check_actual_) + " is not " +                  \
                           ::check::Show(check_expected_));                             \
  } while (0)
