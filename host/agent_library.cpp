/*
 * Maps the agent's shared library at run time and keeps its handle together with the two entry
 * points found in it. FindAgentLibrary works out a path from the running executable, Load turns a
 * path into an object that owns the handle, and destroying that object closes it. Unload does the
 * same and then checks that the mapping is really gone.
 */
#include "host/agent_library.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace mvxhost {
namespace {

// Where the agent library lies relative to the executable's directory: beside
// it, in an installed tree, in the build tree.
constexpr const char* kLibraryDirs[] = {".", "../lib/mvxhost", "../health"};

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

bool FindAgentLibrary(std::string* path, std::string* error) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *error = "cannot find the executable's directory (" + ec.message() + "); use --library PATH";
    return false;
  }
  const std::filesystem::path dir = self.parent_path();
  std::string tried;
  for (const char* sub : kLibraryDirs) {
    // From /opt/bin the entry ../lib/mvxhost gives /opt/lib/mvxhost/libmvxhlth.so, folded as text
    // without following links.
    const std::filesystem::path candidate = (dir / sub / kAgentLibraryName).lexically_normal();
    if (std::filesystem::exists(candidate, ec)) {
      *path = candidate.string();
      return true;
    }
    tried += (tried.empty() ? "" : ", ") + candidate.parent_path().string();
  }
  *error = std::string("cannot find ") + kAgentLibraryName + " in " + tried + "; use --library PATH";
  return false;
}

}  // namespace mvxhost
