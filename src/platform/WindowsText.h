// The words a user reads for what the Windows stack reports: an error code
// and the reasons it gives for refusing a server's certificate. These are
// choices among texts, with no call to the system, so that every build tests
// them; WinApi_win.cpp and HttpTransport_win.cpp fetch the candidates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillfern::win {

// Whether a code is WinHTTP's: 12000-12999, the range its codes are given
// from. (Older headers end WINHTTP_ERROR_LAST below codes that newer systems
// return.)
bool isWinHttpCode(unsigned long code);

// Our English words for WinHTTP's common codes; empty for the others.
std::string_view winHttpText(unsigned long code);

// A system message as it is shown: without the final period, blanks and
// line end that the system's messages carry.
std::string_view trimMessage(std::string_view message);

// The text shown for a code. The first that is not empty, once trimmed, of:
// our words for a WinHTTP code, the system's message in US English, the
// system's message in its own language; "error N" when there is none. Our
// words come first so that a code reads the same on every system and in
// every language; English comes before the system's language as every other
// text of the program is English.
std::string chooseErrorText(unsigned long code, std::string_view english, std::string_view local);

// Our words for Schannel's common failures (SEC_E_ILLEGAL_MESSAGE,
// SEC_E_ALGORITHM_MISMATCH, ...), lower-case as the reasons of a TLS
// failure read on every system ("tls: <reason>"); empty for other codes.
// Wine gives no text for these codes.
std::string_view schannelText(unsigned long code);

// Why WinHTTP refused a server's certificate: the bits of its secure-failure
// status (the values of WINHTTP_CALLBACK_STATUS_FLAG_*).
enum CertificateFlag : std::uint32_t {
  kRevocationUnknown = 0x1,
  kInvalidCertificate = 0x2,
  kRevoked = 0x4,
  kUnknownIssuer = 0x8,
  kWrongName = 0x10,
  kBadDate = 0x20,
  kWrongUsage = 0x40,
  kChannelError = 0x80000000,
};

// The reason that a WinHTTP certificate code (12037 for a bad date, 12045
// for an unknown issuer, ...) stands for; 0 for other codes.
std::uint32_t certificateFlagOf(unsigned long code);

// The reasons that the system's chain engine gives for a chain it does not
// trust (the CERT_TRUST_* error bits of CertGetCertificateChain's status).
// Revocation is not asked for, as the build over OpenSSL does not check it,
// so its bits count for nothing.
std::uint32_t certificateFlagsOfChain(std::uint32_t trustErrors);

// The reason that an error of the SSL chain policy
// (CertVerifyCertificateChainPolicy: CERT_E_EXPIRED, CERT_E_UNTRUSTEDROOT,
// CERT_E_CN_NO_MATCH, ...) stands for; 0 for other codes.
std::uint32_t certificateFlagOfPolicyError(std::uint32_t code);

// The words for a refused certificate, as the build over OpenSSL gives them
// ("SSL certificate problem: certificate has expired"), for the reason among
// `flags` that OpenSSL would meet first: the issuer, the certificate itself,
// revocation, the dates, the use, and last the name, which is checked after
// the chain. `host` is the URL's host, named in the text of a wrong name.
// Empty when `flags` holds no reason about the certificate.
std::string certificateProblem(std::uint32_t flags, std::string_view host);

}  // namespace quillfern::win
