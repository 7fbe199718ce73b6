// getdents64(2) with a buffer on the stack: the first batch of names is
// usually enough, and nothing is allocated (readdir(3) takes a 32 KiB buffer
// from the heap, which costs more than the answer here).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/Directory.h"

namespace quillfern {

bool anyEntryNamed(const char* directory, const std::function<bool(std::string_view)>& matches) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  alignas(dirent64) char batch[2048];
  bool found = false;
  while (!found) {
    const ssize_t filled = ::getdents64(fd, batch, sizeof batch);
    if (filled < 0 && errno == EINTR) continue;
    if (filled <= 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(filled) && !found;) {
      dirent64 entry;
      // The fixed part of the record; the name follows it in the batch.
      std::memcpy(&entry, batch + offset, offsetof(dirent64, d_name));
      if (entry.d_reclen <= offsetof(dirent64, d_name) || offset + entry.d_reclen > static_cast<std::size_t>(filled)) {
        break;
      }
      const char* name = batch + offset + offsetof(dirent64, d_name);
      const std::size_t room = entry.d_reclen - offsetof(dirent64, d_name);
      found = matches(std::string_view(name, ::strnlen(name, room)));
      offset += entry.d_reclen;
    }
  }
  ::close(fd);
  return found;
}

}  // namespace quillfern
