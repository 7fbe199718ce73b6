// Standard error, the end of the process and the local clock on Windows.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"
#include "platform/WinApi.h"

namespace quillfern {
namespace {

bool writeAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// A pipe whose reader has gone makes WriteFile fail (ERROR_NO_DATA) without
// any signal, and writeStandardError ignores that as it does a null handle.
void prepareProcess() {}

// A console takes UTF-16, so that names in other scripts show as they are
// whatever its code page; a file or pipe gets the UTF-8 bytes.
void writeStandardError(std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  std::wstring wide;
  if (::GetConsoleMode(handle, &mode) && win::widen(bytes, wide)) {
    std::wstring_view rest(wide);
    while (!rest.empty()) {
      const DWORD chunk = rest.size() > 0x4000 ? 0x4000 : static_cast<DWORD>(rest.size());
      DWORD written = 0;
      if (!::WriteConsoleW(handle, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  static_cast<void>(writeAll(handle, bytes));
}

// As on other systems: no exit handlers, what they would release goes with
// the process; stdio is flushed in case anything used it.
void exitProcess(int status) {
  static_cast<void>(std::fflush(nullptr));
  std::_Exit(status);
}

std::vector<std::string> startArguments(int argc, char** argv) {
  std::vector<std::string> arguments = win::splitCommandLine(::GetCommandLineW());
  if (arguments.empty()) arguments.assign(argv, argv + argc);
  return arguments;
}

bool localTime(std::time_t instant, std::tm& out) { return ::localtime_s(&out, &instant) == 0; }

}  // namespace quillfern
