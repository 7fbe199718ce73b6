#include <mutex>
#include <utility>
#include <vector>

#include "platform/Threads.h"

namespace quillfern {

void letGo(std::thread thread) {
  // Never freed: the threads must not be destroyed while joinable, and the
  // process ends without running destructors anyway.
  static auto* const kept = new std::vector<std::thread>;
  static std::mutex lock;
  const std::lock_guard<std::mutex> hold(lock);
  kept->push_back(std::move(thread));
}

}  // namespace quillfern
