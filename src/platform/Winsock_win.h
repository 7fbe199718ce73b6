// What the Windows network files share: Winsock started once per process, and
// error texts in the form of the program's other messages.
#pragma once

#include <string>

namespace quillfern::winsock {

// Starts Winsock 2.2 at the first call of the process; every call gives that
// start's outcome: 0, or the error code of WSAStartup().
int start();

// The system's message for a Win32 or Winsock error code, starting
// lower-case, without the final period.
std::string errorText(unsigned long code);

}  // namespace quillfern::winsock
