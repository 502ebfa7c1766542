#include "host/front_end.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "health/mibstats.h"

namespace mvxhost {
namespace {

// Where the agent library lies relative to the executable's directory: beside
// it, in an installed tree, in the build tree.
#ifdef _WIN32
constexpr const char* kLibraryDirs[] = {".", "../../health"};
#else
constexpr const char* kLibraryDirs[] = {".", "../lib/mvxhost", "../health"};
#endif

bool ExecutablePath(std::filesystem::path* path, std::string* error) {
#ifdef _WIN32
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) {
      *error = "cannot find the executable's path (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    if (self.size() >= 32768) {
      *error = "the executable's path is too long";
      return false;
    }
    self.resize(self.size() * 2);
  }
  *path = std::filesystem::path(self);
  return true;
#else
  std::error_code ec;
  *path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) *error = "cannot find the executable's directory (" + ec.message() + ")";
  return !ec;
#endif
}

// Whether a file is at `path`, and `path` made absolute. On Windows through
// the system's own calls: the C++ library's file system operations would
// import functions that Windows NT 4.0 does not have.
bool FileExists(const std::filesystem::path& path) {
#ifdef _WIN32
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  std::error_code ec;
  return std::filesystem::exists(path, ec);
#endif
}

bool AbsolutePath(const std::filesystem::path& path, std::filesystem::path* absolute) {
#ifdef _WIN32
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return false;
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);  // the size needed, the terminator counted
  }
  *absolute = std::filesystem::path(full);
  return true;
#else
  std::error_code ec;
  *absolute = std::filesystem::absolute(path, ec);
  return !ec;
#endif
}

}  // namespace

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
  if (out) out.close();
  if (!out) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool LoadCommands(const Options& options, std::vector<Command>* commands, std::string* name, std::string* error) {
  commands->clear();
  name->clear();
  if (options.commands) {
    *name = "-c";
    return ParseScript(CommandsAsScript(*options.commands), *name, commands, error);
  }
  if (!options.script) return true;
  std::string text;
  *name = *options.script == "-" ? "stdin" : *options.script;
  if (!ReadScriptFile(*options.script, &text, error)) return false;
  return ParseScript(text, *name, commands, error);
}

bool FindAgentLibrary(std::string* path, std::string* error) {
  std::filesystem::path self;
  if (!ExecutablePath(&self, error)) {
    *error += "; use --library PATH";
    return false;
  }
  const std::filesystem::path dir = self.parent_path();
  std::string tried;
  for (const char* sub : kLibraryDirs) {
    const std::filesystem::path candidate = (dir / sub / kAgentLibraryName).lexically_normal();
    if (FileExists(candidate)) {
      *path = candidate.string();
      return true;
    }
    tried += (tried.empty() ? "" : ", ") + candidate.parent_path().string();
  }
  *error = std::string("cannot find ") + kAgentLibraryName + " in " + tried + "; use --library PATH";
  return false;
}

bool AgentLibraryPath(const Options& options, std::string* path, std::string* error) {
  if (!options.library) return FindAgentLibrary(path, error);
  std::filesystem::path absolute;
  *path = AbsolutePath(*options.library, &absolute) ? absolute.string() : *options.library;
  return true;
}

std::string VersionText(Program program, const std::string& backend) {
  std::string out = std::string(ProgramName(program)) + " " + MVX_VERSION + "\n";
  out += "agent " + std::to_string(mvx::kAgentMajor) + "." + (mvx::kAgentMinor < 10 ? "0" : "") +
         std::to_string(mvx::kAgentMinor) + " (" + kAgentLibraryName + ")\n";
  out += "backend " + backend + "\n";
  std::string path, error;
  out += (FindAgentLibrary(&path, &error) ? "library " + path : "library not found: " + error) + "\n";
  return out;
}

}  // namespace mvxhost
