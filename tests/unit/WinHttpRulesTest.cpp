// The WinHTTP transport's choices that need no WinHTTP: the limits it gives
// the stack, what it does after each send, and when an answer is a proxy's
// refusal of a tunnel. Run on both builds.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinHttpRules.h"

namespace quillfern::http::winhttp {
namespace {

using namespace std::chrono_literals;
using End = SendResult::End;

// WinHTTP reads a limit of 0 as none at all: whatever is left, a limit is
// at least 1 ms or there is none (the deadline has passed).
TEST(WinHttpLimits, WhatIsLeftBecomesAPositiveIntOfMilliseconds) {
  struct Case {
    std::chrono::nanoseconds left;
    std::optional<int> limit;
  };
  const Case cases[] = {
      {4s, 4000},
      // Rounded up: a part of a millisecond left is a millisecond, not 0.
      {1ns, 1},
      {999us, 1},
      {1001us, 2},
      {0ns, std::nullopt},
      {-5ms, std::nullopt},
      // No wrap past the largest int (WinHttpSetTimeouts takes an int).
      {std::chrono::hours(24 * 30), INT_MAX},
      {std::chrono::nanoseconds::max(), INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.count());
    EXPECT_EQ(stackLimit(c.left), c.limit);
  }
}

// WinHTTP's waits get a second beyond the deadline, so that the deadline
// ends the request, not one of them; a connection attempt gets no more than
// its own limit.
TEST(WinHttpLimits, TheConnectionAttemptHasItsOwnLimitWithinWhatIsLeft) {
  struct Case {
    std::chrono::nanoseconds left;
    std::chrono::milliseconds connectTimeout;
    int connect;
    int all;
  };
  const Case cases[] = {
      // The RDAP request: 4 s in all, 30 s for a connection attempt.
      {4s, 30s, 5000, 5000},
      {60s, 30s, 30000, 61000},
      // DNS over HTTPS: a connection attempt gets the lookup's own limit.
      {4s, 2s, 2000, 5000},
      {1500us, 30s, 1002, 1002},
      // A connection limit that is no limit gives the shortest, never none.
      {4s, 0ms, 1, 5000},
      {4s, -3ms, 1, 5000},
      {std::chrono::nanoseconds::max(), 30s, 30000, INT_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left.count());
    const std::optional<StackLimits> limits = stackLimits(c.left, c.connectTimeout);
    ASSERT_TRUE(limits.has_value());
    EXPECT_EQ(limits->resolve, c.connect);
    EXPECT_EQ(limits->connect, c.connect);
    EXPECT_EQ(limits->send, c.all);
    EXPECT_EQ(limits->receive, c.all);
  }
  EXPECT_FALSE(stackLimits(0ns, 30s).has_value());
  EXPECT_FALSE(stackLimits(-1s, 30s).has_value());
}

SendResult answer(int status, std::uint32_t schemes = 0, std::uint32_t target = kServer) {
  return {.end = End::answered, .status = status, .schemes = schemes, .target = target};
}

// The threat: the user's Windows logon sent to a proxy that asks for NTLM or
// Negotiate (from an address, where the automatic-logon level does not hold).
// Only a proxy's Basic challenge is answered, and only with credentials.
TEST(WinHttpSendSteps, OnlyAProxysBasicChallengeIsAnswered) {
  struct Case {
    const char* name;
    SendResult result;
    bool credentials;
    NextStep step;
  };
  const Case cases[] = {
      {"basic", answer(407, kBasic, kProxy), true, NextStep::answerWithBasic},
      // The proxy's preference does not matter: Basic among others is answered.
      {"negotiate first, basic too", answer(407, kNegotiate | kNtlm | kBasic, kProxy), true, NextStep::answerWithBasic},
      {"ntlm only", answer(407, kNtlm, kProxy), true, NextStep::finish},
      {"negotiate only", answer(407, kNegotiate, kProxy), true, NextStep::finish},
      {"ntlm and negotiate", answer(407, kNtlm | kNegotiate, kProxy), true, NextStep::finish},
      {"digest and passport", answer(407, kDigest | kPassport, kProxy), true, NextStep::finish},
      // A challenge that WinHTTP could not read offers nothing.
      {"unreadable challenge", answer(407, 0, kProxy), true, NextStep::finish},
      {"no credentials", answer(407, kBasic, kProxy), false, NextStep::finish},
      // A server's challenge is never answered: its credentials are not ours
      // to give, and a 401 is the final answer.
      {"server's basic", answer(401, kBasic, kServer), true, NextStep::finish},
      {"407 for the server", answer(407, kBasic, kServer), true, NextStep::finish},
      {"ok", answer(200), true, NextStep::finish},
      {"redirect", answer(302), true, NextStep::finish},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendHistory history;
    EXPECT_EQ(nextStep(history, c.result, c.credentials), c.step);
    EXPECT_EQ(history.sends, 1);
  }
}

// Each case is one request: the steps after its successive sends.
TEST(WinHttpSendSteps, EachRequestGoesAgainOnlyAsOftenAsAllowed) {
  const SendResult resend{.end = End::resendAsked};
  const SendResult certificate{.end = End::certificateAsked};
  const SendResult challenge = answer(407, kBasic, kProxy);
  struct Case {
    const char* name;
    std::vector<SendResult> sends;
    std::vector<NextStep> steps;
  };
  const Case cases[] = {
      {"refused again after the answer", {challenge, challenge},
       {NextStep::answerWithBasic, NextStep::finish}},
      {"accepted after the answer", {challenge, answer(200)}, {NextStep::answerWithBasic, NextStep::finish}},
      // "ERROR_WINHTTP_RESEND_REQUEST" is a send again, not a failure.
      {"sent again, then answered", {resend, answer(200)}, {NextStep::sendAgain, NextStep::finish}},
      {"a challenge between resends", {resend, challenge, resend, answer(200)},
       {NextStep::sendAgain, NextStep::answerWithBasic, NextStep::sendAgain, NextStep::finish}},
      // A server that asks for a certificate is told once that there is none;
      // one that asks again requires one.
      {"optional certificate", {certificate, answer(200)}, {NextStep::sendWithoutCertificate, NextStep::finish}},
      {"required certificate", {certificate, certificate}, {NextStep::sendWithoutCertificate, NextStep::giveUp}},
      {"certificate, then the proxy", {certificate, challenge, answer(200)},
       {NextStep::sendWithoutCertificate, NextStep::answerWithBasic, NextStep::finish}},
      // The sends are bounded: a stack that asks without end is given up,
      // and a challenge at the bound is the final answer.
      {"resends without end", {resend, resend, resend, resend, resend},
       {NextStep::sendAgain, NextStep::sendAgain, NextStep::sendAgain, NextStep::sendAgain, NextStep::giveUp}},
      {"challenge at the bound", {resend, resend, resend, resend, challenge},
       {NextStep::sendAgain, NextStep::sendAgain, NextStep::sendAgain, NextStep::sendAgain, NextStep::finish}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.sends.size(), c.steps.size());
    ASSERT_LE(static_cast<int>(c.sends.size()), kMaxSends);
    SendHistory history;
    for (std::size_t i = 0; i < c.sends.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(nextStep(history, c.sends[i], true), c.steps[i]);
    }
  }
}

// A proxy's refusal of a tunnel is a failed request, never the server's
// answer (a 302 of it would be followed as the server's redirect).
TEST(WinHttpTunnel, AProxysAnswerToConnectIsARefusal) {
  struct Case {
    const char* name;
    bool tunnelled;
    std::optional<bool> proxyConnectResponse;
    int status;
    std::optional<int> refused;
  };
  const Case cases[] = {
      {"bad gateway", true, true, 502, 502},
      {"forbidden", true, true, 403, 403},
      {"redirect", true, true, 302, 302},
      {"challenge", true, true, 407, 407},
      {"the server's redirect", true, false, 302, std::nullopt},
      {"the server's 407", true, false, 407, std::nullopt},
      // Where WinHTTP does not tell (Wine's), only a 407 is surely the proxy's.
      {"untold challenge", true, std::nullopt, 407, 407},
      {"untold redirect", true, std::nullopt, 302, std::nullopt},
      {"untold bad gateway", true, std::nullopt, 502, std::nullopt},
      // Without a tunnel every answer is the answer: a plain request's proxy
      // answers in the server's place.
      {"plain request", false, std::nullopt, 502, std::nullopt},
      {"plain request's challenge", false, std::nullopt, 407, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusedTunnel(c.tunnelled, c.proxyConnectResponse, c.status), c.refused);
  }
  EXPECT_EQ(tunnelRefusalText(502), "CONNECT tunnel failed, response 502");
}

}  // namespace
}  // namespace quillfern::http::winhttp
