// The words chosen for the Windows stack's error codes and certificate
// refusals. Pure choices: they run on every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <utility>

#include "platform/WindowsText.h"

namespace quillfern::win {
namespace {

TEST(WindowsErrorText, WinHttpRangeIsEveryCodeFrom12000To12999) {
  // 12188 is the last code of older headers; newer systems give later ones.
  const std::pair<unsigned long, bool> cases[] = {
      {11999, false}, {12000, true}, {12157, true}, {12188, true}, {12189, true}, {12999, true},
      {13000, false}, {0, false},    {5, false},    {10061, false},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(isWinHttpCode(code), expected) << code;
}

TEST(WindowsErrorText, ChoosesOursThenEnglishThenTheSystemsLanguageThenTheNumber) {
  struct Case {
    unsigned long code;
    std::string english;
    std::string local;
    std::string expected;
  };
  const Case cases[] = {
      // Our words win for the WinHTTP codes we know, whatever the system has:
      // every system and language shows the same text (Wine has none).
      {12157, "", "", "An error occurred in the secure channel support"},
      {12175, "A security error occurred.\r\n", "Ein Sicherheitsfehler ist aufgetreten.\r\n", "A security error occurred"},
      {12002, "", "Zeitüberschreitung.\r\n", "The operation timed out"},
      {12045, "", "", "The certificate authority is invalid or incorrect"},
      {12038, "", "", "The host name in the certificate is invalid or does not match"},
      {12037, "", "", "The date in the certificate is invalid or has expired"},
      // A WinHTTP code we do not word is the system's.
      {12180, "The request is not supported.\r\n", "", "The request is not supported"},
      // A system without English messages: its own language before the number.
      {5, "", "Zugriff verweigert\r\n", "Zugriff verweigert"},
      {12180, "", "Nicht unterstützt.\r\n", "Nicht unterstützt"},
      {5, "Access is denied.\r\n", "Zugriff verweigert\r\n", "Access is denied"},
      // A message of only the trimmed characters counts as none.
      {10061, " .\r\n", "", "error 10061"},
      {12999, "", "", "error 12999"},
      {0xC0000005, "", "", "error 3221225477"},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseErrorText(c.code, c.english, c.local), c.expected) << c.code;
}

TEST(WindowsErrorText, TrimsOnlyTheEndOfAMessage) {
  EXPECT_EQ(trimMessage("Access is denied.\r\n"), "Access is denied");
  EXPECT_EQ(trimMessage("The file name is too long. \r\n"), "The file name is too long");
  EXPECT_EQ(trimMessage(" Keeps. its start"), " Keeps. its start");
  EXPECT_EQ(trimMessage(".\r\n"), "");
}

TEST(WindowsErrorText, CertificateReasonsReadAsTheBuildOverOpenSsl) {
  const std::string host = "dns.sample.test";
  const std::string wrongName =
      "SSL: no alternative certificate subject name matches target host name 'dns.sample.test'";
  const std::pair<std::uint32_t, std::string> cases[] = {
      {kUnknownIssuer, "SSL certificate problem: unable to get local issuer certificate"},
      {kBadDate, "SSL certificate problem: certificate has expired"},
      {kWrongName, wrongName},
      {kRevoked, "SSL certificate problem: certificate revoked"},
      {kRevocationUnknown, "SSL certificate problem: unable to get certificate CRL"},
      {kInvalidCertificate, "SSL certificate problem: certificate signature failure"},
      {kWrongUsage, "SSL certificate problem: unsupported certificate purpose"},
      // Several reasons: the one OpenSSL meets first; the name comes last,
      // as it is checked after the chain.
      {kWrongName | kBadDate | kUnknownIssuer, "SSL certificate problem: unable to get local issuer certificate"},
      {kWrongName | kBadDate, "SSL certificate problem: certificate has expired"},
      {kRevoked | kBadDate, "SSL certificate problem: certificate revoked"},
      {kWrongName | kChannelError, wrongName},
      // No reason about the certificate: the failure is told by its code.
      {0, ""},
      {kChannelError, ""},
  };
  for (const auto& [flags, expected] : cases) EXPECT_EQ(certificateProblem(flags, host), expected) << flags;
}

TEST(WindowsErrorText, CertificateCodesStandForTheirReasons) {
  // WinHTTP gives these codes where it names the reason by its code alone.
  const std::pair<unsigned long, std::uint32_t> cases[] = {
      {12037, kBadDate},           {12038, kWrongName},   {12045, kUnknownIssuer}, {12057, kRevocationUnknown},
      {12169, kInvalidCertificate}, {12170, kRevoked},     {12179, kWrongUsage},
      {12175, 0},                  {12157, 0},            {12002, 0},
  };
  for (const auto& [code, flag] : cases) EXPECT_EQ(certificateFlagOf(code), flag) << code;
  EXPECT_EQ(certificateProblem(certificateFlagOf(12038), "192.0.2.1"),
            "SSL: no alternative certificate subject name matches target host name '192.0.2.1'");
}

TEST(WindowsErrorText, SchannelFailuresHaveOurWords) {
  // Wine has no message for these codes: without ours a failed handshake
  // would read "tls: error 2148074244".
  const std::pair<unsigned long, std::string> cases[] = {
      {0x80090304, "the TLS handshake failed"},
      {0x80090326, "the server's message is unexpected or badly formed"},
      {0x80090331, "no protocol version or cipher in common with the server"},
      {0x80090330, "a record could not be decrypted"},
      // Not Schannel's failures: the system words them.
      {0x00090312, ""},  // SEC_I_CONTINUE_NEEDED
      {12157, ""},
      {0, ""},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(schannelText(code), expected) << std::hex << code;
}

TEST(WindowsErrorText, ChainPolicyErrorsStandForTheirReasons) {
  // CertVerifyCertificateChainPolicy's codes for the SSL policy, by value:
  // this test runs on every build, without the system's headers.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0x800B0101, kBadDate},             // CERT_E_EXPIRED
      {0x800B0109, kUnknownIssuer},       // CERT_E_UNTRUSTEDROOT
      {0x800B010A, kUnknownIssuer},       // CERT_E_CHAINING: no path to a root
      {0x800B0112, kUnknownIssuer},       // CERT_E_UNTRUSTEDCA
      {0x800B010F, kWrongName},           // CERT_E_CN_NO_MATCH
      {0x800B0110, kWrongUsage},          // CERT_E_WRONG_USAGE
      {0x800B0106, kWrongUsage},          // CERT_E_PURPOSE
      {0x800B010C, kRevoked},             // CERT_E_REVOKED
      {0x80092010, kRevoked},             // CRYPT_E_REVOKED
      {0x800B010E, kRevocationUnknown},   // CERT_E_REVOCATION_FAILURE
      {0x80096004, kInvalidCertificate},  // TRUST_E_CERT_SIGNATURE
      {0x80096019, kInvalidCertificate},  // TRUST_E_BASIC_CONSTRAINTS
      {0x800B0108, kInvalidCertificate},  // CERT_E_MALFORMED
      // Not a certificate's fault: no reason, the caller words the code.
      {0, 0},
      {0x80090304, 0},                    // SEC_E_INTERNAL_ERROR
      {0x80092012, 0},                    // CRYPT_E_NO_REVOCATION_CHECK: revocation is not asked for
      {0x800B0100, 0},                    // TRUST_E_NOSIGNATURE
      {12037, 0},                         // a WinHTTP code is not the policy's
  };
  for (const auto& [code, flag] : cases) EXPECT_EQ(certificateFlagOfPolicyError(code), flag) << std::hex << code;
}

TEST(WindowsErrorText, ChainTrustErrorsReadAsTheBuildOverOpenSsl) {
  // CERT_TRUST_* bits, by value, as CertGetCertificateChain sets them; the
  // text is the one a user reads, so several bits give OpenSSL's first.
  const std::string untrusted = "SSL certificate problem: unable to get local issuer certificate";
  const std::string expired = "SSL certificate problem: certificate has expired";
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0x1, expired},                                               // IS_NOT_TIME_VALID
      {0x20, untrusted},                                            // IS_UNTRUSTED_ROOT: a self-signed server
      {0x10000, untrusted},                                         // IS_PARTIAL_CHAIN: an issuer not sent
      {0x4000000, untrusted},                                       // IS_EXPLICIT_DISTRUST
      {0x8, "SSL certificate problem: certificate signature failure"},  // IS_NOT_SIGNATURE_VALID
      {0x4, "SSL certificate problem: certificate revoked"},        // IS_REVOKED
      {0x10, "SSL certificate problem: unsupported certificate purpose"},  // IS_NOT_VALID_FOR_USAGE
      {0x400, "SSL certificate problem: certificate signature failure"},   // INVALID_BASIC_CONSTRAINTS
      {0x1 | 0x20 | 0x10000, untrusted},
      {0x1 | 0x10, expired},
      // Revocation is not asked for: its bits refuse nothing.
      {0x40, ""},                                                   // REVOCATION_STATUS_UNKNOWN
      {0x1000000, ""},                                              // IS_OFFLINE_REVOCATION
      {0, ""},
  };
  for (const auto& [bits, expected] : cases) {
    EXPECT_EQ(certificateProblem(certificateFlagsOfChain(bits), "dns.sample.test"), expected) << std::hex << bits;
  }
}

}  // namespace
}  // namespace quillfern::win
