// What the Windows forms of the platform layer share: text between UTF-8 and
// the system's UTF-16, and the system's text for an error code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfern::win {

// UTF-16 from UTF-8; false when the bytes are not valid UTF-8.
bool widen(std::string_view utf8, std::wstring& out);
// UTF-8 from UTF-16 (unpaired surrogates become U+FFFD).
std::string narrow(std::wstring_view utf16);
// UTF-8 from UTF-16; false when the text holds an unpaired surrogate, which
// has no UTF-8 form.
bool narrowExactly(std::wstring_view utf16, std::string& out);
// The text for an error code (GetLastError, WSAGetLastError, WinHTTP's),
// chosen by chooseErrorText (WindowsText.h) from our words for WinHTTP's
// common codes and the system's messages in US English and in its own
// language; "error N" when there is none.
std::string errorText(unsigned long code);

// The arguments of a command line, split by the system's rules for quotes
// and backslashes (CommandLineToArgvW), as UTF-8.
std::vector<std::string> splitCommandLine(std::wstring_view commandLine);

}  // namespace quillfern::win
