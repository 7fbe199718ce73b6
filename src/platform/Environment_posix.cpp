#include "platform/Environment.h"

#include <cstdlib>

namespace quillfern {

Result<std::optional<std::string>> environmentVariable(std::string_view name) {
  // getenv("A=B") would find "C" in a variable "A" set to "B=C".
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace quillfern
