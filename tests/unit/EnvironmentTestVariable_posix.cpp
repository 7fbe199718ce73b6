#include <cstdlib>

#include "EnvironmentTestVariable.h"

namespace quillfern {

struct TestVariable::Saved {
  std::string name;
  std::optional<std::string> value;
};

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

TestVariable::TestVariable(const char* name, const std::optional<std::string>& value)
    : saved_(std::make_unique<Saved>()) {
  saved_->name = name;
  if (const char* old = std::getenv(name)) saved_->value = old;
  setVariable(saved_->name, value);
}

TestVariable::~TestVariable() { setVariable(saved_->name, saved_->value); }

}  // namespace quillfern
