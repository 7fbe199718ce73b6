#include "platform/Process.h"

#include <algorithm>

#include "base/Ascii.h"

namespace quillfern {
namespace {

std::vector<std::string>& argumentList() {
  static std::vector<std::string> list;
  return list;
}

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Length of a leading drive ("C:") or share ("\\host\share") prefix.
std::size_t volumePrefixLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && ascii::isLetter(path[0])) return 2;
  const std::size_t n = path.size();
  if (n < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]) || path[2] == '.') return 0;
  std::size_t i = 3;
  while (i < n - 1 && !isSeparator(path[i])) ++i;
  if (i >= n - 1) return 0;
  ++i;
  if (isSeparator(path[i]) || path[i] == '.') return 0;
  while (i < n && !isSeparator(path[i])) ++i;
  return i;
}

}  // namespace

void setArguments(std::vector<std::string> list) { argumentList() = std::move(list); }

const std::vector<std::string>& arguments() { return argumentList(); }

std::size_t utf16PieceLength(std::u16string_view units, std::size_t limit) {
  limit = std::max<std::size_t>(limit, 1);
  if (units.size() <= limit) return units.size();
  if (limit == 1) return 1;
  const char16_t last = units[limit - 1];
  const bool highSurrogate = last >= 0xD800 && last <= 0xDBFF;
  return highSurrogate ? limit - 1 : limit;
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumePrefixLength(path));
  std::size_t cut = path.size();
  while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
  path.remove_prefix(cut);
  if (path.empty()) return "\\";
  return std::string(path);
}

}  // namespace quillfern
