#include <windows.h>

#include "base/Text.h"
#include "platform/Environment.h"
#include "platform/WinApi.h"

namespace quillfern {
namespace {

// Most values fit at the first call.
constexpr std::size_t kFirstSize = 256;

}  // namespace

Result<std::optional<std::string>> environmentVariable(std::string_view name) {
  std::wstring wideName;
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  if (!win::widen(name, wideName)) return std::nullopt;

  // GetEnvironmentVariableW: "If lpBuffer is not large enough to hold the
  // data, the return value is the buffer size, in characters, required to
  // hold the string and its terminating null character". The value can grow
  // between two calls (another thread sets it), so the call is made until
  // the value fits; the size asked for grows each time.
  std::wstring value(kFirstSize, L'\0');
  for (;;) {
    // An empty value and a failure both give 0: only a failure sets the
    // error code ("If the specified environment variable was not found in
    // the environment block, GetLastError returns ERROR_ENVVAR_NOT_FOUND").
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      if (error != ERROR_SUCCESS) return fail(format("environment variable %s: %s", {name, win::errorText(error)}));
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);
  }
  // U+FFFD in place of an unpaired surrogate would make another text than
  // the one the user set: a proxy's other host, user or password.
  std::string utf8;
  if (!win::narrowExactly(value, utf8)) {
    return fail(format("environment variable %s: not valid Unicode (an unpaired surrogate)", {name}));
  }
  return utf8;
}

}  // namespace quillfern
