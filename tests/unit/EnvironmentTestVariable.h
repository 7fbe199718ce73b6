// An environment variable set, or removed, for one test through the system's
// own call (setenv, or SetEnvironmentVariableW with the value in UTF-16), and
// given back its value before when the holder goes. Windows names variables
// without regard to letter case: there "https_proxy" is "HTTPS_PROXY".
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace quillfern {

class TestVariable {
 public:
  // `value` is UTF-8; none removes the variable.
  TestVariable(const char* name, const std::optional<std::string>& value);
  ~TestVariable();
  TestVariable(const TestVariable&) = delete;
  TestVariable& operator=(const TestVariable&) = delete;

 private:
  // The value before, as the system holds it.
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace quillfern
