// The system resolver list on Linux: the name servers of /etc/resolv.conf.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/Ascii.h"
#include "base/Text.h"
#include "platform/SystemResolvers.h"

namespace quillfern {
namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
// A resolver configuration is a few lines; nothing past this is read.
constexpr std::size_t kMaxFileSize = 1 << 20;

std::string errnoText(int code) {
  std::string text = std::strerror(code);
  return ascii::lowerFirst(std::move(text));
}

// The file's text; empty when it does not exist.
Result<std::string> readConfiguration() {
  int fd = -1;
  do {
    fd = ::open(kResolvConf, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string();
    return fail(format("open %s: %s", {kResolvConf, errnoText(errno)}));
  }
  std::string text;
  char buffer[4096];
  while (text.size() < kMaxFileSize) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(format("read %s: %s", {kResolvConf, errnoText(code)}));
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace

Result<std::vector<ResolverAddress>> systemResolvers(std::uint16_t port) {
  const Result<std::string> text = readConfiguration();
  if (!text) return std::unexpected(wrap("system resolvers", text.error()));
  return parseResolvConf(*text, port);
}

}  // namespace quillfern
