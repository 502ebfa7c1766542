#include "host/agent_library.h"

#include <dlfcn.h>

#include <utility>

namespace mvxhost {
namespace {

std::string LastDlError() {
  const char* e = dlerror();
  return e != nullptr ? e : "unknown error";
}

}  // namespace

AgentLibrary::AgentLibrary(std::string path, void* handle, mvx::SubServiceControlFn control,
                           mvx::SubServiceSetDataFn setData)
    : path_(std::move(path)), handle_(handle), control_(control), setData_(setData) {}

AgentLibrary::~AgentLibrary() { dlclose(handle_); }

std::unique_ptr<AgentLibrary> AgentLibrary::Load(const std::string& path, std::string* error) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    *error = "cannot load the agent library: " + LastDlError();
    return nullptr;
  }
  void* control = dlsym(handle, "SubServiceControl");
  void* setData = dlsym(handle, "SubServiceSetData");
  if (control == nullptr || setData == nullptr) {
    *error = path + ": the agent library does not export " +
             (control == nullptr ? "SubServiceControl" : "SubServiceSetData");
    // No AgentLibrary owns the handle yet, so this path has to close it itself.
    dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<AgentLibrary>(new AgentLibrary(
      path, handle, reinterpret_cast<mvx::SubServiceControlFn>(control),
      reinterpret_cast<mvx::SubServiceSetDataFn>(setData)));
}

bool AgentLibrary::Unload(std::unique_ptr<AgentLibrary> library) {
  // The path is copied first because reset destroys the object that holds it.
  const std::string path = library->path_;
  library.reset();
  // RTLD_NOLOAD maps nothing: it yields a handle only if the library is still resident. That
  // handle counts as a further reference, so it has to be closed again.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (still == nullptr) return true;
  dlclose(still);
  return false;
}

}  // namespace mvxhost
