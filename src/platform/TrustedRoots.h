// The system's trusted roots as both TLS clients read them, the HTTP
// transport (libcurl) and the TLS stream (OpenSSL): through a hashed
// directory where the system has one, in which a chain's verification reads
// the one root it needs, and not through the bundle file, which OpenSSL
// parses whole (every root of the system, about 25 ms of CPU) for each
// context that loads it. The roots are the same.
#pragma once

namespace quillfern {

// True when the directory holds OpenSSL's hashed names of roots
// ("<8 hex digits of the subject hash>.<n>"); false when it holds none or
// cannot be read.
bool holdsHashedRoots(const char* directory);

}  // namespace quillfern
