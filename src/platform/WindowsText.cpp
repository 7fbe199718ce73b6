#include "platform/WindowsText.h"

#include <array>
#include <utility>

namespace quillfern::win {
namespace {

constexpr unsigned long kWinHttpFirst = 12000;
constexpr unsigned long kWinHttpLast = 12999;

// WinHTTP's codes by the names its header gives them.
enum WinHttpCode : unsigned long {
  kTimeout = 12002,
  kNameNotResolved = 12007,
  kOperationCancelled = 12017,
  kCannotConnect = 12029,
  kConnectionError = 12030,
  kCertDateInvalid = 12037,
  kCertCnInvalid = 12038,
  kInvalidCa = 12045,
  kCertRevFailed = 12057,
  kInvalidServerResponse = 12152,
  kChannelErrorCode = 12157,
  kInvalidCert = 12169,
  kCertRevoked = 12170,
  kSecureFailure = 12175,
  kCertWrongUsage = 12179,
};

constexpr std::array<std::pair<unsigned long, std::string_view>, 15> kWinHttpTexts{{
    {kTimeout, "The operation timed out"},
    {kNameNotResolved, "The server name or address could not be resolved"},
    {kOperationCancelled, "The operation was canceled"},
    {kCannotConnect, "A connection with the server could not be established"},
    {kConnectionError, "The connection with the server was terminated abnormally"},
    {kCertDateInvalid, "The date in the certificate is invalid or has expired"},
    {kCertCnInvalid, "The host name in the certificate is invalid or does not match"},
    {kInvalidCa, "The certificate authority is invalid or incorrect"},
    {kCertRevFailed, "Revocation of the certificate could not be checked"},
    {kInvalidServerResponse, "The server returned an invalid or unrecognized response"},
    {kChannelErrorCode, "An error occurred in the secure channel support"},
    {kInvalidCert, "The certificate is invalid"},
    {kCertRevoked, "The certificate has been revoked"},
    {kSecureFailure, "A security error occurred"},
    {kCertWrongUsage, "The certificate is not valid for the requested usage"},
}};

// Schannel's codes (winerror.h's names) and our words for them.
constexpr std::array<std::pair<unsigned long, std::string_view>, 7> kSchannelTexts{{
    {0x80090304, "the TLS handshake failed"},                            // SEC_E_INTERNAL_ERROR
    {0x80090308, "the server's message is not TLS"},                     // SEC_E_INVALID_TOKEN
    {0x8009030F, "a record was altered"},                                // SEC_E_MESSAGE_ALTERED
    {0x80090326, "the server's message is unexpected or badly formed"},  // SEC_E_ILLEGAL_MESSAGE
    {0x80090330, "a record could not be decrypted"},                     // SEC_E_DECRYPT_FAILURE
    {0x80090331, "no protocol version or cipher in common with the server"},  // SEC_E_ALGORITHM_MISMATCH
    {0x80090302, "the system's TLS does not support this"},              // SEC_E_UNSUPPORTED_FUNCTION
}};

constexpr std::array<std::pair<unsigned long, std::uint32_t>, 7> kCertificateCodes{{
    {kCertRevFailed, kRevocationUnknown},
    {kInvalidCert, kInvalidCertificate},
    {kCertRevoked, kRevoked},
    {kInvalidCa, kUnknownIssuer},
    {kCertCnInvalid, kWrongName},
    {kCertDateInvalid, kBadDate},
    {kCertWrongUsage, kWrongUsage},
}};

// The chain engine's trust errors by the names wincrypt.h gives them.
enum ChainTrustError : std::uint32_t {
  kTrustNotTimeValid = 0x1,
  kTrustRevoked = 0x4,
  kTrustNotSignatureValid = 0x8,
  kTrustNotValidForUsage = 0x10,
  kTrustUntrustedRoot = 0x20,
  kTrustCyclic = 0x80,
  kTrustInvalidExtension = 0x100,
  kTrustInvalidPolicyConstraints = 0x200,
  kTrustInvalidBasicConstraints = 0x400,
  kTrustInvalidNameConstraints = 0x800,
  kTrustPartialChain = 0x10000,
  kTrustExplicitDistrust = 0x4000000,
  kTrustUnsupportedCriticalExtension = 0x8000000,
};

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 13> kChainTrustErrors{{
    {kTrustNotTimeValid, kBadDate},
    {kTrustRevoked, kRevoked},
    {kTrustNotSignatureValid, kInvalidCertificate},
    {kTrustNotValidForUsage, kWrongUsage},
    {kTrustUntrustedRoot, kUnknownIssuer},
    {kTrustCyclic, kUnknownIssuer},
    {kTrustInvalidExtension, kInvalidCertificate},
    {kTrustInvalidPolicyConstraints, kInvalidCertificate},
    {kTrustInvalidBasicConstraints, kInvalidCertificate},
    {kTrustInvalidNameConstraints, kInvalidCertificate},
    {kTrustPartialChain, kUnknownIssuer},
    {kTrustExplicitDistrust, kUnknownIssuer},
    {kTrustUnsupportedCriticalExtension, kInvalidCertificate},
}};

// The SSL chain policy's errors (winerror.h's names) and their reasons.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 22> kPolicyErrors{{
    {0x800B0101, kBadDate},             // CERT_E_EXPIRED
    {0x800B0102, kBadDate},             // CERT_E_VALIDITYPERIODNESTING
    {0x800B0103, kInvalidCertificate},  // CERT_E_ROLE
    {0x800B0104, kInvalidCertificate},  // CERT_E_PATHLENCONST
    {0x800B0105, kInvalidCertificate},  // CERT_E_CRITICAL
    {0x800B0106, kWrongUsage},          // CERT_E_PURPOSE
    {0x800B0107, kUnknownIssuer},       // CERT_E_ISSUERCHAINING
    {0x800B0108, kInvalidCertificate},  // CERT_E_MALFORMED
    {0x800B0109, kUnknownIssuer},       // CERT_E_UNTRUSTEDROOT
    {0x800B010A, kUnknownIssuer},       // CERT_E_CHAINING
    {0x800B010C, kRevoked},             // CERT_E_REVOKED
    {0x800B010D, kUnknownIssuer},       // CERT_E_UNTRUSTEDTESTROOT
    {0x800B010E, kRevocationUnknown},   // CERT_E_REVOCATION_FAILURE
    {0x800B010F, kWrongName},           // CERT_E_CN_NO_MATCH
    {0x800B0110, kWrongUsage},          // CERT_E_WRONG_USAGE
    {0x800B0111, kUnknownIssuer},       // TRUST_E_EXPLICIT_DISTRUST
    {0x800B0112, kUnknownIssuer},       // CERT_E_UNTRUSTEDCA
    {0x800B0113, kInvalidCertificate},  // CERT_E_INVALID_POLICY
    {0x800B0114, kInvalidCertificate},  // CERT_E_INVALID_NAME
    {0x80092010, kRevoked},             // CRYPT_E_REVOKED
    {0x80096004, kInvalidCertificate},  // TRUST_E_CERT_SIGNATURE
    {0x80096019, kInvalidCertificate},  // TRUST_E_BASIC_CONSTRAINTS
}};

// In the order OpenSSL meets them: building the chain to a trusted issuer,
// checking each certificate and its revocation, then the dates and the use;
// the host name is checked after the handshake's verification.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 6> kCertificateProblems{{
    {kUnknownIssuer, "unable to get local issuer certificate"},
    {kInvalidCertificate, "certificate signature failure"},
    {kRevoked, "certificate revoked"},
    {kRevocationUnknown, "unable to get certificate CRL"},
    {kBadDate, "certificate has expired"},
    {kWrongUsage, "unsupported certificate purpose"},
}};

}  // namespace

bool isWinHttpCode(unsigned long code) { return code >= kWinHttpFirst && code <= kWinHttpLast; }

std::string_view winHttpText(unsigned long code) {
  for (const auto& [known, text] : kWinHttpTexts) {
    if (known == code) return text;
  }
  return {};
}

std::string_view schannelText(unsigned long code) {
  for (const auto& [known, text] : kSchannelTexts) {
    if (known == code) return text;
  }
  return {};
}

std::string_view trimMessage(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.')) {
    message.remove_suffix(1);
  }
  return message;
}

std::string chooseErrorText(unsigned long code, std::string_view english, std::string_view local) {
  for (const std::string_view candidate : {winHttpText(code), trimMessage(english), trimMessage(local)}) {
    if (!candidate.empty()) return std::string(candidate);
  }
  return "error " + std::to_string(code);
}

std::uint32_t certificateFlagOf(unsigned long code) {
  for (const auto& [known, flag] : kCertificateCodes) {
    if (known == code) return flag;
  }
  return 0;
}

std::uint32_t certificateFlagsOfChain(std::uint32_t trustErrors) {
  std::uint32_t flags = 0;
  for (const auto& [error, flag] : kChainTrustErrors) {
    if ((trustErrors & error) != 0) flags |= flag;
  }
  return flags;
}

std::uint32_t certificateFlagOfPolicyError(std::uint32_t code) {
  for (const auto& [known, flag] : kPolicyErrors) {
    if (known == code) return flag;
  }
  return 0;
}

std::string certificateProblem(std::uint32_t flags, std::string_view host) {
  for (const auto& [flag, text] : kCertificateProblems) {
    if ((flags & flag) != 0) return "SSL certificate problem: " + std::string(text);
  }
  if ((flags & kWrongName) != 0) {
    return "SSL: no alternative certificate subject name matches target host name '" + std::string(host) + "'";
  }
  return {};
}

}  // namespace quillfern::win
