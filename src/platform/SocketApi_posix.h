// The system's socket and name resolution declarations on POSIX systems.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
