#include <windows.h>

#include <gtest/gtest.h>

#include "EnvironmentTestVariable.h"
#include "platform/WinApi.h"

namespace quillfern {

struct TestVariable::Saved {
  std::wstring name;
  std::optional<std::wstring> value;
};

namespace {

std::wstring wide(std::string_view utf8) {
  std::wstring text;
  EXPECT_TRUE(win::widen(utf8, text)) << utf8;
  return text;
}

std::optional<std::wstring> currentValue(const std::wstring& name) {
  const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
  return value;
}

void setVariable(const std::wstring& name, const std::optional<std::wstring>& value) {
  EXPECT_TRUE(::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr) || !value);
}

}  // namespace

TestVariable::TestVariable(const char* name, const std::optional<std::string>& value)
    : saved_(std::make_unique<Saved>()) {
  saved_->name = wide(name);
  saved_->value = currentValue(saved_->name);
  setVariable(saved_->name, value ? std::optional(wide(*value)) : std::nullopt);
}

TestVariable::~TestVariable() { setVariable(saved_->name, saved_->value); }

}  // namespace quillfern
