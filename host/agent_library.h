// The agent library, loaded by path at run time with its two exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "health/subservice.h"

namespace mvxhost {

class AgentLibrary {
 public:
  // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL) and resolves
  // SubServiceControl and SubServiceSetData. Null with *error when it cannot
  // be loaded or an export is missing.
  static std::unique_ptr<AgentLibrary> Load(const std::string& path, std::string* error);

  ~AgentLibrary();
  AgentLibrary(const AgentLibrary&) = delete;
  AgentLibrary& operator=(const AgentLibrary&) = delete;

  int32_t Control(uint32_t command) { return control_(command, 0); }
  uint32_t SetData(uint32_t type, const mvx::SetInstance* instance, const mvx::SetValue* value) {
    return setData_(type, instance, value);
  }
  const std::string& path() const { return path_; }

  // Unloads the library. False when it is still mapped afterwards (its
  // globals would then keep their values across a reload).
  static bool Unload(std::unique_ptr<AgentLibrary> library);

 private:
  AgentLibrary(std::string path, void* handle, mvx::SubServiceControlFn control,
               mvx::SubServiceSetDataFn setData);

  std::string path_;
  void* handle_;
  mvx::SubServiceControlFn control_;
  mvx::SubServiceSetDataFn setData_;
};

}  // namespace mvxhost
