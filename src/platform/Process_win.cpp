// Standard error, the end of the process and the local clock on Windows.
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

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

// UTF-16 units per console write: a write larger than the console's shared
// buffer (64 KiB) fails with ERROR_NOT_ENOUGH_MEMORY on older systems.
constexpr std::size_t kConsolePiece = 0x4000;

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
    // The same units, as the portable piece rule takes them.
    const std::u16string units(wide.begin(), wide.end());
    std::size_t done = 0;
    while (done < wide.size()) {
      const std::size_t piece = utf16PieceLength(std::u16string_view(units).substr(done), kConsolePiece);
      DWORD written = 0;
      if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
        return;
      }
      done += std::min<std::size_t>(written, piece);
    }
    return;
  }
  static_cast<void>(writeAll(handle, bytes));
}

// Bytes as they are, a console included: the program writes only ASCII there.
void writeStandardOutput(std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  static_cast<void>(writeAll(handle, bytes));
}

// As on other systems: no exit handlers; what they would release goes with
// the process. _Exit would end through ExitProcess, which runs every DLL's
// detach while other threads may still hold locks (a name lookup left inside
// the system resolver after its time limit): that can hang, or end with
// another status. TerminateProcess stops every thread first and runs no
// detach. Nothing is flushed first: both standard streams are written
// without buffering and no C stream is used, and flushing every stream takes
// the C runtime's stream locks while other threads still run (a run under
// Wine was once seen never to end after its last line, where the flush was
// the only step between that line and the end).
void exitProcess(int status) {
  static_cast<void>(::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status)));
  std::_Exit(status);
}

std::vector<std::string> startArguments(int argc, char** argv) {
  std::vector<std::string> arguments = win::splitCommandLine(::GetCommandLineW());
  if (arguments.empty()) arguments.assign(argv, argv + argc);
  return arguments;
}

bool localTime(std::time_t instant, std::tm& out) { return ::localtime_s(&out, &instant) == 0; }

}  // namespace quillfern
