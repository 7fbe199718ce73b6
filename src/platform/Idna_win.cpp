// The conversion through the system's IdnToAscii (UTS #46 processing since
// Windows 8). Its flags are the ones libidn2 is given on other systems:
// unassigned code points are refused and the STD3 rules are not applied.
// IdnToAscii offers no choice between transitional and nontransitional
// processing; a name that it refuses is tried once more in its transitional
// form, as libidn2 is tried with the transitional rules.
#include <windows.h>
#include <winnls.h>

#include <climits>

#include "platform/Idna.h"
#include "platform/WinApi.h"

namespace quillfern {
namespace {

constexpr DWORD kFlags = 0;

std::unexpected<Error> failure(DWORD code) { return fail(idnaErrorText(code, win::errorText(code))); }

// One conversion; the system's error, worded as an IDNA error, on failure.
Result<std::string> convert(const std::string& name) {
  std::wstring wide;
  if (!win::widen(name, wide)) return failure(ERROR_NO_UNICODE_TRANSLATION);
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return fail("string is too long");
  const int size = static_cast<int>(wide.size());
  const int needed = ::IdnToAscii(kFlags, wide.data(), size, nullptr, 0);
  if (needed <= 0) return failure(::GetLastError());
  std::wstring ascii(static_cast<std::size_t>(needed), L'\0');
  if (::IdnToAscii(kFlags, wide.data(), size, ascii.data(), needed) != needed) {
    return failure(::GetLastError());
  }
  return win::narrow(ascii);
}

}  // namespace

Result<std::string> convertToAscii(const std::string& name) {
  Result<std::string> ascii = convert(name);
  if (ascii) return ascii;
  const std::string transitional = transitionalForm(name);
  if (transitional == name) return ascii;
  // The first error is the one worth showing.
  Result<std::string> second = convert(transitional);
  if (second) return second;
  return ascii;
}

}  // namespace quillfern
