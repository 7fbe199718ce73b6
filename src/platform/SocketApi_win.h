// The system's socket and name resolution declarations on Windows.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
