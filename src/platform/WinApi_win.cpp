#include <windows.h>
#include <shellapi.h>

#include <climits>

#include "platform/WinApi.h"
#include "platform/WindowsText.h"

namespace quillfern::win {

bool widen(std::string_view utf8, std::wstring& out) {
  out.clear();
  if (utf8.empty()) return true;
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (needed <= 0) return false;
  out.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), needed) == needed;
}

namespace {

// UTF-8 from UTF-16 with the conversion's flags; false when it fails.
bool convertToUtf8(std::wstring_view utf16, DWORD flags, std::string& out) {
  out.clear();
  if (utf16.empty()) return true;
  if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(utf16.size());
  const int needed = ::WideCharToMultiByte(CP_UTF8, flags, utf16.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out.resize(static_cast<std::size_t>(needed));
  return ::WideCharToMultiByte(CP_UTF8, flags, utf16.data(), size, out.data(), needed, nullptr, nullptr) == needed;
}

}  // namespace

std::string narrow(std::wstring_view utf16) {
  std::string out;
  if (!convertToUtf8(utf16, 0, out)) out.clear();
  return out;
}

bool narrowExactly(std::wstring_view utf16, std::string& out) {
  return convertToUtf8(utf16, WC_ERR_INVALID_CHARS, out);
}

namespace {

// The system's message for a code in one language (0: the system's own order
// of languages, the user's first), untrimmed; empty when it has none there.
// WinHTTP's messages are in winhttp.dll, the others in the system's tables.
std::string systemMessage(unsigned long code, DWORD language) {
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE module = nullptr;
  if (isWinHttpCode(code)) {
    module = ::GetModuleHandleW(L"winhttp.dll");
    if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(flags, module, code, language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = narrow(std::wstring_view(buffer, length));
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

}  // namespace

std::string errorText(unsigned long code) {
  return chooseErrorText(code, systemMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                         systemMessage(code, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)));
}

std::vector<std::string> splitCommandLine(std::wstring_view commandLine) {
  std::vector<std::string> arguments;
  const std::wstring text(commandLine);
  int count = 0;
  wchar_t** list = ::CommandLineToArgvW(text.c_str(), &count);
  if (list == nullptr) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(narrow(list[i]));
  ::LocalFree(list);
  return arguments;
}

}  // namespace quillfern::win
