#include "platform/Winsock_win.h"

#include <winsock2.h>

#include "platform/WinApi.h"

namespace quillfern::winsock {

int start() {
  static const int code = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return code;
}

std::string errorText(unsigned long code) {
  std::string text = win::errorText(code);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace quillfern::winsock
