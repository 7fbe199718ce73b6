// How a thread is let go that no one will wait for any more: it runs to its
// end on its own, and what it holds is its own business.
#pragma once

#include <thread>

namespace quillfern {

// Takes over a thread that has not been joined. POSIX detaches it. Windows
// keeps it, unjoined, until the process ends: a detached thread of the
// MinGW-w64 threads library, created or ending while the machine is busy,
// was seen to stall before it ran, to crash as it ended, or to end without
// its waiter waking (Wine 8, mingw-w64 10), where joined threads never did.
// Only work that its owner gave up on is let go, a few threads at most.
void letGo(std::thread thread);

}  // namespace quillfern
