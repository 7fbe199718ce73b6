// The choices of the WinHTTP transport (HttpTransport_win.cpp) that need no
// call to the system: the time limits that it gives WinHTTP, what it does
// after each send of a request, which proxy challenge it answers, and when
// an answer is a proxy's refusal of a tunnel. Pure choices, so that every
// build tests them; the Windows file makes the calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace quillfern::http::winhttp {

// WinHTTP's authentication schemes and targets, as WinHttpQueryAuthSchemes
// gives them (the values of WINHTTP_AUTH_SCHEME_* and WINHTTP_AUTH_TARGET_*).
enum AuthScheme : std::uint32_t {
  kBasic = 0x1,
  kNtlm = 0x2,
  kPassport = 0x4,
  kDigest = 0x8,
  kNegotiate = 0x10,
};
enum AuthTarget : std::uint32_t {
  kServer = 0,
  kProxy = 1,
};

// Time limits for WinHTTP in milliseconds, as WinHttpSetTimeouts takes them.
// WinHTTP reads 0 (and -1) as no limit at all, so none is ever below 1.
struct StackLimits {
  int resolve = 1;
  // Each connection attempt: WinHTTP tries a name's addresses one after the
  // other, each with this limit.
  int connect = 1;
  int send = 1;
  int receive = 1;
};

// What is left of a request's time as one WinHTTP limit: rounded up to whole
// milliseconds, at most the largest int. None when nothing is left, as no
// limit would then be 0, which is none.
std::optional<int> stackLimit(std::chrono::nanoseconds left);

// What WinHTTP's waits are given beyond what is left of a request's time.
// The request ends at its deadline by the transport's own wait, whatever
// WinHTTP's limits are; a limit of WinHTTP's that passed at the same moment
// would end it first now and then, with another code (Wine's TLS handshake
// then reports a secure-channel error, not a time-out).
inline constexpr std::chrono::seconds kStackGrace{1};

// The limits for the next step of a request, given what is left of its time:
// sending and receiving get what is left and kStackGrace; the name's
// resolution and each connection attempt that too, but no more than
// `connectTimeout`. None when nothing is left.
std::optional<StackLimits> stackLimits(std::chrono::nanoseconds left, std::chrono::milliseconds connectTimeout);

// How a send of a request (WinHttpSendRequest up to WinHttpReceiveResponse)
// ended, where it did not simply fail.
struct SendResult {
  enum class End {
    // An answer's header arrived.
    answered,
    // ERROR_WINHTTP_RESEND_REQUEST: the request is to be sent again.
    resendAsked,
    // ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: the server asks for a client
    // certificate.
    certificateAsked,
  };
  End end = End::answered;
  // For an answer: its status, and for a 407 the schemes that the challenge
  // offers and whom they are for (WinHttpQueryAuthSchemes; none when that
  // could not be read).
  int status = 0;
  std::uint32_t schemes = 0;
  std::uint32_t target = kServer;
};

// What the transport does next with a request after a send.
enum class NextStep {
  // The answer is the final one.
  finish,
  // Send again as it is.
  sendAgain,
  // Send again, answering the proxy's Basic challenge with the credentials
  // of its URL.
  answerWithBasic,
  // Tell the server that there is no client certificate and send again.
  sendWithoutCertificate,
  // Fail with the send's own code: it was asked again once too often.
  giveUp,
};

// The most sends of one request: the first, the answer to the proxy's
// challenge, the one without a client certificate and two sent again.
inline constexpr int kMaxSends = 5;

// What has happened to one request so far.
struct SendHistory {
  int sends = 0;
  bool answeredProxy = false;
  bool declinedCertificate = false;
};

// The next step after a send, counted in `history`. Only a proxy's Basic
// challenge is answered, once, and only with credentials of the proxy's URL:
// a challenge of any other scheme (NTLM and Negotiate would take the user's
// Windows logon) and a challenge answered already make the 407 the final
// answer. A server that asks for a client certificate is told once that
// there is none. Sending again stops after kMaxSends.
NextStep nextStep(SendHistory& history, const SendResult& result, bool haveProxyCredentials);

// The status of a proxy's refusal of a tunnel, when the final answer of an
// https request through a proxy is that refusal; none for any other answer.
// `proxyConnectResponse` is WinHTTP's word on whether the answer is the
// proxy's answer to CONNECT (WINHTTP_OPTION_IS_PROXY_CONNECT_RESPONSE), none
// where WinHTTP does not tell; then only a 407, which no server behind a
// tunnel has reason to send, is taken as the proxy's.
std::optional<int> refusedTunnel(bool tunnelled, std::optional<bool> proxyConnectResponse, int status);

// "CONNECT tunnel failed, response 502": the words of the build over libcurl
// for a proxy's refusal of a tunnel.
std::string tunnelRefusalText(int status);

}  // namespace quillfern::http::winhttp
