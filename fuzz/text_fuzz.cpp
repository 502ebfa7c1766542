// Machine files and scripts from outside, as any bytes: each is taken or
// refused with a message free of control characters, never a crash, an
// escaped exception or a read outside a buffer; JSON that is taken reads
// back the same from its own dump.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/script.h"
#include "machine/json_text.h"
#include "machine/machine.h"

namespace {

// No control character (an escape sequence would reach the terminal).
void Printable(const std::string& message, const char* what) {
  if (message.empty()) mvxfuzz::Fail(std::string(what) + " refused without a message");
  for (const char c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      mvxfuzz::Fail(std::string(what) + " refused with a control character in its message: " + message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  try {
    const nlohmann::json parsed = machine::detail::ParseStrictJson(text);
    if (machine::detail::ParseStrictJson(parsed.dump()) != parsed) mvxfuzz::Fail("JSON does not read back the same");
  } catch (const machine::detail::FieldError& e) {
    Printable(e.message, "JSON text");
  }

  machine::LoadError error;
  if (machine::ParseMachine(text, "fuzz.json", &error) == nullptr) Printable(error.message, "a machine file");

  std::vector<mvxhost::Command> commands;
  std::string message;
  if (!mvxhost::ParseScript(text, "fuzz.mvx", &commands, &message)) {
    // The message names the script and the line, then says what is wrong;
    // the line itself may hold any bytes and is not repeated.
    if (!message.starts_with("fuzz.mvx")) mvxfuzz::Fail("a script refused without its name: " + message);
  }
  return 0;
}
