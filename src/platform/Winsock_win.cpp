#include "platform/Winsock_win.h"

#include <winsock2.h>

#include <string>
#include <utility>

#include "base/Ascii.h"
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
  return ascii::lowerFirst(std::move(text));
}

}  // namespace quillfern::winsock
