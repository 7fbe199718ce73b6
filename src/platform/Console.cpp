#include "platform/Console.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/Process.h"

namespace quillfern::console {
namespace {

std::atomic<bool> headerEnabled{true};
std::mutex writeLock;

std::string header() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localTime(now, local)) return {};
  char buffer[32];
  const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

}  // namespace

void setHeader(bool enabled) { headerEnabled = enabled; }

void printf(std::string_view fmt, std::initializer_list<FormatArg> args) { write(format(fmt, args)); }

void println(std::initializer_list<FormatArg> operands) {
  std::string message;
  bool first = true;
  for (const FormatArg& operand : operands) {
    if (!first) message.push_back(' ');
    operand.appendPlain(message);
    first = false;
  }
  message.push_back('\n');
  write(std::move(message));
}

void write(std::string message) {
  if (message.empty() || message.back() != '\n') message.push_back('\n');
  if (headerEnabled) message.insert(0, header());
  const std::lock_guard<std::mutex> hold(writeLock);
  writeStandardError(message);
}

void writeOutput(std::string_view document) {
  const std::lock_guard<std::mutex> hold(writeLock);
  writeStandardOutput(document);
}

}  // namespace quillfern::console
