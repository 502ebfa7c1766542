/*
 * Measures the CPU time of this process and of the Wine server from the schedstat files under
 * Z:\proc. CpuClock finds both at construction and keeps their files open; Read then sums the
 * process's threads and reads the server's figure. CpuWatch takes one reading when built and
 * another in Taken, and reports the difference in microseconds. A figure that cannot be read is
 * -1, and the arithmetic here passes that on rather than treating it as time.
 */
#include "bench/win32/cpu_time.h"

#include <cstdio>
#include <cstdlib>

namespace winebench {
namespace {

HANDLE OpenText(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

// The whole of a small text file, read again from its start.
std::string ReadAgain(HANDLE file) {
  LARGE_INTEGER zero{};
  // Each read moves the file position, so without the rewind a second reading would start where
  // the first ended.
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return {};
  char text[256];
  DWORD got = 0;
  if (!ReadFile(file, text, sizeof text - 1, &got, nullptr)) return {};
  return std::string(text, got);
}

// The first field of a schedstat file: nanoseconds on a CPU; -1 unreadable.
double Seconds(HANDLE file) {
  const std::string text = ReadAgain(file);
  unsigned long long ns = 0;
  return std::sscanf(text.c_str(), "%llu", &ns) == 1 ? static_cast<double>(ns) * 1e-9 : -1;
}

std::string ReadOnce(const std::string& path) {
  const HANDLE file = OpenText(path);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text = ReadAgain(file);
  CloseHandle(file);
  return text;
}

template <class Visit>
void EachEntry(const std::string& dir, Visit visit) {
  WIN32_FIND_DATAA found;
  const HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // Keeps names made only of digits, the process and thread directories, and drops ".", ".." and
    // the rest.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) visit(name);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

}  // namespace

CpuClock::CpuClock(const std::string& processName) {
  // The kernel keeps the first 15 characters of a name.
  const std::string wanted = processName.substr(0, 15);
  int matches = 0;
  std::string dir;
  EachEntry("Z:\\proc", [&](const std::string& pid) {
    std::string comm = ReadOnce("Z:\\proc\\" + pid + "\\comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    if (comm == wanted) {
      ++matches;
      dir = "Z:\\proc\\" + pid;
    }
  });
  // With two processes of the same name there is no telling which is this one, so the directory
  // stays empty and the process time unknown.
  if (matches == 1) processDir_ = dir;
  char pid[32] = {};
  const DWORD n = GetEnvironmentVariableA("MVX_WINESERVER_PID", pid, sizeof pid);
  // A result of sizeof pid or more means the value did not fit.
  if (n > 0 && n < sizeof pid && std::strtoul(pid, nullptr, 10) != 0)
    server_ = OpenText(std::string("Z:\\proc\\") + pid + "\\schedstat");
}

CpuClock::~CpuClock() {
  for (const Task& t : tasks_) CloseHandle(t.file);
  if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
}

CpuReading CpuClock::Read() {
  CpuReading r;
  if (server_ != INVALID_HANDLE_VALUE) r.server = Seconds(server_);
  if (processDir_.empty()) return r;
  // The threads already known first, then any new one (whose time so far
  // all falls in the stretch being measured).
  double total = 0;
  for (Task& t : tasks_) {
    const double s = Seconds(t.file);
    // An ended thread can no longer be read; its last figure stays in the sum, so the total does
    // not drop between readings.
    if (s >= 0) t.last = s;
    total += t.last;
  }
  EachEntry(processDir_ + "\\task", [&](const std::string& id) {
    for (const Task& t : tasks_)
      if (t.id == id) return;
    const HANDLE file = OpenText(processDir_ + "\\task\\" + id + "\\schedstat");
    if (file == INVALID_HANDLE_VALUE) return;
    const double s = Seconds(file);
    tasks_.push_back({id, file, s >= 0 ? s : 0});
    total += tasks_.back().last;
  });
  r.process = total;
  return r;
}

namespace {

// From 1.5 s to 1.75 s gives 250000 us.
double Difference(double from, double to) { return from >= 0 && to >= 0 ? (to - from) * 1e6 : -1; }

}  // namespace

CpuSpan CpuWatch::Taken() const {
  const CpuReading now = clock_.Read();
  return {Difference(start_.process, now.process), Difference(start_.server, now.server)};
}

void Accumulate(CpuSpan* sum, const CpuSpan& span) {
  sum->process = sum->process < 0 || span.process < 0 ? -1 : sum->process + span.process;
  sum->server = sum->server < 0 || span.server < 0 ? -1 : sum->server + span.server;
}

CpuSpan Divided(const CpuSpan& sum, double n) {
  // An unknown part is passed through, as -1 divided by 4 would read as -0.25.
  return {sum.process < 0 ? -1 : sum.process / n, sum.server < 0 ? -1 : sum.server / n};
}

}  // namespace winebench
