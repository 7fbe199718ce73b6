// What only Windows has: values in UTF-16 that have no UTF-8 form, and a
// value that another thread changes while it is read.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "EnvironmentTestVariable.h"
#include "http/Client.h"
#include "platform/Environment.h"

namespace quillfern {
namespace {

constexpr const wchar_t* kName = L"QUILLFERN_TEST_VARIABLE";

// Sets a variable to UTF-16 that may not be valid, and removes it after.
class WideVariable {
 public:
  WideVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    EXPECT_TRUE(::SetEnvironmentVariableW(name, value.c_str()));
  }
  ~WideVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
  WideVariable(const WideVariable&) = delete;
  WideVariable& operator=(const WideVariable&) = delete;

 private:
  const wchar_t* name_;
};

// U+FFFD in place of a lone surrogate would read as another proxy, user or
// password than the one set: the value is refused instead.
TEST(WindowsEnvironment, UnpairedSurrogatesAreRefused) {
  const std::wstring refused[] = {
      std::wstring(L"http://us") + wchar_t(0xD800) + L"r@proxy.test:8080",  // a high surrogate alone
      std::wstring(L"proxy.test") + wchar_t(0xDBFF),                         // one at the end
      std::wstring(1, wchar_t(0xDC00)) + L"proxy.test",                      // a low surrogate alone
      std::wstring(L"a") + wchar_t(0xDC00) + wchar_t(0xD800) + L"b",         // a pair in the wrong order
  };
  for (const std::wstring& value : refused) {
    const WideVariable variable(kName, value);
    const Result<std::optional<std::string>> read = environmentVariable("QUILLFERN_TEST_VARIABLE");
    ASSERT_FALSE(read) << value.size();
    EXPECT_EQ(read.error().text, "environment variable QUILLFERN_TEST_VARIABLE: not valid Unicode (an unpaired surrogate)");
  }
  const WideVariable paired(kName, std::wstring(L"p") + wchar_t(0xD83D) + wchar_t(0xDD11) + L"ss");
  const Result<std::optional<std::string>> read = environmentVariable("QUILLFERN_TEST_VARIABLE");
  ASSERT_TRUE(read) << read.error().text;
  EXPECT_EQ(*read, "p\U0001F511ss");
}

// A proxy variable that cannot be read stops the request, which never goes
// direct in place of the proxy the user set.
TEST(WindowsEnvironment, AnUnreadableProxyVariableStopsTheRequest) {
  const TestVariable noProxy("NO_PROXY", std::nullopt);
  const WideVariable proxy(L"HTTPS_PROXY", std::wstring(L"http://us") + wchar_t(0xD800) + L"r@127.0.0.1:9");
  const Result<ProxyEnvironment> environment = ProxyEnvironment::fromProcess();
  ASSERT_FALSE(environment);
  EXPECT_EQ(environment.error().text, "environment variable HTTPS_PROXY: not valid Unicode (an unpaired surrogate)");

  const Result<HttpResponse> response = httpGet("https://127.0.0.1:9/ip/1", HttpOptions{});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text,
            "Get \"https://127.0.0.1:9/ip/1\": environment variable HTTPS_PROXY: not valid Unicode (an unpaired "
            "surrogate)");
}

// Another thread switches the value between a short and a long one while it
// is read: each read gives one of the two whole, never a part of the longer.
TEST(WindowsEnvironment, AValueThatGrowsWhileItIsRead) {
  const std::wstring shortValue(10, L's');
  const std::wstring longValue(20000, L'l');
  const WideVariable variable(kName, shortValue);
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; !done; ++i) ::SetEnvironmentVariableW(kName, (i % 2 == 0 ? longValue : shortValue).c_str());
  });
  std::string fault;
  for (int i = 0; i < 2000 && fault.empty(); ++i) {
    const Result<std::optional<std::string>> read = environmentVariable("QUILLFERN_TEST_VARIABLE");
    if (!read || !*read) {
      fault = read ? "unset" : read.error().text;
    } else if (**read != std::string(10, 's') && **read != std::string(20000, 'l')) {
      fault = "a value of " + std::to_string((*read)->size()) + " characters";
    }
  }
  done = true;
  writer.join();
  EXPECT_EQ(fault, "");
}

}  // namespace
}  // namespace quillfern
