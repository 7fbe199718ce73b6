#include "platform/WinHttpRules.h"

#include <algorithm>
#include <limits>

#include "base/Text.h"

namespace quillfern::http::winhttp {
namespace {

// The wanted step, or where sending again is not allowed any more, the end
// that takes its place: the answer in hand, or the send's failure.
NextStep bounded(const SendHistory& history, NextStep wanted, const SendResult& result) {
  if (wanted == NextStep::finish || history.sends < kMaxSends) return wanted;
  return result.end == SendResult::End::answered ? NextStep::finish : NextStep::giveUp;
}

bool isProxyBasicChallenge(const SendResult& result) {
  return result.status == 407 && result.target == kProxy && (result.schemes & kBasic) != 0;
}

}  // namespace

std::optional<int> stackLimit(std::chrono::nanoseconds left) {
  if (left.count() <= 0) return std::nullopt;
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(milliseconds, std::numeric_limits<int>::max()));
}

std::optional<StackLimits> stackLimits(std::chrono::nanoseconds left, std::chrono::milliseconds connectTimeout) {
  if (left.count() <= 0) return std::nullopt;
  // Saturating: what is left may be near the largest duration.
  const std::chrono::nanoseconds most = std::chrono::nanoseconds::max() - kStackGrace;
  const std::optional<int> all = stackLimit(left < most ? left + kStackGrace : std::chrono::nanoseconds::max());
  if (!all) return std::nullopt;
  // A connection limit of 0 or less is no reason to wait without one.
  const int connect = std::min(*all, stackLimit(connectTimeout).value_or(1));
  return StackLimits{.resolve = connect, .connect = connect, .send = *all, .receive = *all};
}

NextStep nextStep(SendHistory& history, const SendResult& result, bool haveProxyCredentials) {
  ++history.sends;
  NextStep wanted = NextStep::finish;
  switch (result.end) {
    case SendResult::End::resendAsked: wanted = NextStep::sendAgain; break;
    case SendResult::End::certificateAsked:
      // A server that asks again after hearing that there is none requires one.
      wanted = history.declinedCertificate ? NextStep::giveUp : NextStep::sendWithoutCertificate;
      break;
    case SendResult::End::answered:
      if (haveProxyCredentials && !history.answeredProxy && isProxyBasicChallenge(result)) {
        wanted = NextStep::answerWithBasic;
      }
      break;
  }
  const NextStep step = bounded(history, wanted, result);
  if (step == NextStep::answerWithBasic) history.answeredProxy = true;
  if (step == NextStep::sendWithoutCertificate) history.declinedCertificate = true;
  return step;
}

std::optional<int> refusedTunnel(bool tunnelled, std::optional<bool> proxyConnectResponse, int status) {
  if (!tunnelled) return std::nullopt;
  if (proxyConnectResponse) return *proxyConnectResponse ? std::optional<int>(status) : std::nullopt;
  return status == 407 ? std::optional<int>(status) : std::nullopt;
}

std::string tunnelRefusalText(int status) {
  return format("CONNECT tunnel failed, response %d", {static_cast<std::int64_t>(status)});
}

}  // namespace quillfern::http::winhttp
