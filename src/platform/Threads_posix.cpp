#include "platform/Threads.h"

namespace quillfern {

void letGo(std::thread thread) { thread.detach(); }

}  // namespace quillfern
