// The conversion through the system's IdnToAscii (UTS #46 processing since
// Windows 8).
#include <windows.h>
#include <winnls.h>

#include <climits>

#include "platform/Idna.h"
#include "platform/WinApi.h"

namespace quillfern {

Result<std::string> convertToAscii(const std::string& name) {
  std::wstring wide;
  if (!win::widen(name, wide)) return fail("string contains invalid UTF-8");
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return fail("string is too long");
  const int size = static_cast<int>(wide.size());
  const int needed = ::IdnToAscii(0, wide.data(), size, nullptr, 0);
  if (needed <= 0) return fail(win::errorText(::GetLastError()));
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  if (::IdnToAscii(0, wide.data(), size, ascii.data(), needed) != needed) {
    return fail(win::errorText(::GetLastError()));
  }
  return win::narrow(ascii);
}

}  // namespace quillfern
