// The simulated file system: files (bytes, and for command files how long a
// process started from them runs and its exit code) and directories, with
// Windows path names compared without regard to case. Every directory above
// a file or a directory exists as well.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "platform/sim/internal.h"
#include "platform/sim/platform_call.h"
#include "platform/sim/system_control.h"
#include "platform/sim/text.h"
#include "platform/status.h"

namespace sim {
namespace {

struct FileEntry {
  std::shared_ptr<const std::vector<uint8_t>> content;
  uint64_t runsMs = 0;
  uint32_t exitCode = 0;
};

struct OpenFile {
  // The content as it was when opened; replacing the file later does not
  // change what an open handle reads.
  std::shared_ptr<const std::vector<uint8_t>> content;
  size_t position = 0;
  uint64_t owner = 0;  // the opening thread's ThreadSerial()
};

struct FileSystem {
  std::mutex mutex;
  std::unordered_map<std::string, FileEntry> files;  // by lookup key
  std::set<std::string> directories;                 // lookup keys, explicit and implied
  std::unordered_map<uintptr_t, OpenFile> open;      // by handle number
};

FileSystem* gFiles = nullptr;

// A file handle is a number that is never reused, not an address, so that a
// closed or stale handle is always recognised.
std::atomic<uintptr_t> gNextFile{1};

// The lookup key of a path: case folded, "/" taken as "\", repeated
// separators as one, no trailing separator ("C:\WINNT\" and "c:/winnt" are
// the same directory; "C:\" is the drive's root "C:").
std::string PathKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (c == '/') c = '\\';
    if (c == '\\' && !key.empty() && key.back() == '\\') continue;
    key.push_back(FoldCase(c));
  }
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

// Records every directory above `key` (not `key` itself).
void AddParents(FileSystem& fs, const std::string& key) {
  for (size_t cut = key.rfind('\\'); cut != std::string::npos && cut != 0;
       cut = key.rfind('\\', cut - 1)) {
    fs.directories.insert(key.substr(0, cut));
  }
}

void Create(const WorldOptions&) { gFiles = new FileSystem; }
void Destroy() {
  delete gFiles;
  gFiles = nullptr;
}
void CountHandles(HandleCounts* counts, const uint64_t* owner) {
  if (gFiles == nullptr) return;
  std::lock_guard lock(gFiles->mutex);
  for (const auto& [number, open] : gFiles->open)
    if (owner == nullptr || open.owner == *owner) counts->files++;
}

const detail::SubsystemRegistrar kRegistrar{
    {"files", detail::kOrderSystem, &Create, &Destroy, nullptr, &CountHandles}};

}  // namespace

void FileAdd(const std::string& path, const std::vector<uint8_t>& content, uint64_t runsMs,
             uint32_t exitCode) {
  if (gFiles == nullptr) return;
  const std::string key = PathKey(path);
  if (key.empty()) return;
  std::lock_guard lock(gFiles->mutex);
  gFiles->directories.erase(key);
  gFiles->files[key] =
      FileEntry{std::make_shared<const std::vector<uint8_t>>(content), runsMs, exitCode};
  AddParents(*gFiles, key);
}

void DirectoryAdd(const std::string& path) {
  if (gFiles == nullptr) return;
  const std::string key = PathKey(path);
  if (key.empty()) return;
  std::lock_guard lock(gFiles->mutex);
  gFiles->files.erase(key);
  gFiles->directories.insert(key);
  AddParents(*gFiles, key);
}

namespace detail {

std::optional<CommandFile> FileForProcess(const std::string& path) {
  if (gFiles == nullptr) return std::nullopt;
  std::lock_guard lock(gFiles->mutex);
  const auto it = gFiles->files.find(PathKey(path));
  if (it == gFiles->files.end()) return std::nullopt;
  return CommandFile{it->second.runsMs, it->second.exitCode};
}

}  // namespace detail
}  // namespace sim

namespace plat {

using sim::gFiles;

File FileOpenRead(const char* path) {
  const sim::detail::PlatformCall call("FileOpenRead");
  if (gFiles == nullptr) {
    LastErrorSet(kErrorGenFailure);
    return nullptr;
  }
  if (path == nullptr) {
    LastErrorSet(kErrorInvalidParameter);
    return nullptr;
  }
  if (sim::detail::CreationFails(sim::Fault::Kind::FileOpen)) return nullptr;
  const std::string key = sim::PathKey(path);
  std::lock_guard lock(gFiles->mutex);
  const auto it = gFiles->files.find(key);
  if (it == gFiles->files.end()) {
    if (gFiles->directories.count(key) != 0) {
      LastErrorSet(kErrorAccessDenied);  // a directory cannot be opened as a file
    } else {
      const size_t cut = key.rfind('\\');
      const bool parentExists =
          cut == std::string::npos || gFiles->directories.count(key.substr(0, cut)) != 0;
      LastErrorSet(parentExists ? kErrorFileNotFound : kErrorPathNotFound);
    }
    return nullptr;
  }
  const uintptr_t number = sim::gNextFile.fetch_add(1);
  gFiles->open.emplace(number, sim::OpenFile{it->second.content, 0, sim::detail::ThreadSerial()});
  return reinterpret_cast<File>(number);
}

bool FileRead(File file, void* buffer, uint32_t length, uint32_t* got) {
  const sim::detail::PlatformCall call("FileRead");
  if (got != nullptr) *got = 0;
  if (gFiles == nullptr) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  if (buffer == nullptr && length != 0) {
    LastErrorSet(kErrorInvalidParameter);
    return false;
  }
  const auto injected = sim::detail::FaultForCall(sim::Fault::Kind::FileRead);
  if (injected && injected->effect == sim::Fault::Effect::Fail) {
    LastErrorSet(static_cast<Win32Error>(injected->status));
    return false;
  }
  std::lock_guard lock(gFiles->mutex);
  const auto it = gFiles->open.find(reinterpret_cast<uintptr_t>(file));
  if (it == gFiles->open.end()) {
    LastErrorSet(kErrorInvalidHandle);
    return false;
  }
  sim::OpenFile& open = it->second;
  const size_t left = open.content->size() - open.position;
  size_t count = length < left ? length : left;
  if (injected && injected->effect == sim::Fault::Effect::Short) count = (count + 1) / 2;
  if (count != 0) std::memcpy(buffer, open.content->data() + open.position, count);
  if (injected && injected->effect == sim::Fault::Effect::Wrong) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
  }
  open.position += count;
  if (got != nullptr) *got = static_cast<uint32_t>(count);
  return true;
}

void FileClose(File file) {
  const sim::detail::PlatformCall call("FileClose");
  if (gFiles == nullptr) return;
  std::lock_guard lock(gFiles->mutex);
  gFiles->open.erase(reinterpret_cast<uintptr_t>(file));
}

uint32_t FileAttributes(const char* path) {
  const sim::detail::PlatformCall call("FileAttributes");
  if (gFiles == nullptr || path == nullptr) {
    LastErrorSet(gFiles == nullptr ? kErrorGenFailure : kErrorInvalidParameter);
    return kInvalidFileAttributes;
  }
  const std::string key = sim::PathKey(path);
  std::lock_guard lock(gFiles->mutex);
  if (gFiles->files.count(key) != 0) return kFileAttributeNormal;
  if (gFiles->directories.count(key) != 0) return kFileAttributeDirectory;
  LastErrorSet(kErrorFileNotFound);
  return kInvalidFileAttributes;
}

}  // namespace plat
