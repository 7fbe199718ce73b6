// The TLS client stream over Schannel, through SSPI: the handshake driven by
// InitializeSecurityContextW over the socket's own reads and writes, records
// sealed and opened by EncryptMessage and DecryptMessage, and the server's
// certificate checked by the system's chain engine and its SSL policy, as the
// build over OpenSSL checks it and in the same words.
//
// Schannel checks nothing itself (SCH_CRED_MANUAL_CRED_VALIDATION): the
// check is ours, so that it is the same for a name and for an address, and
// so that a refusal can say why.
//
// A send and a receive may run on two threads at once: the context, and the
// socket's writing, are used under the stream's lock, one thread at a time;
// a receive waits for the server's bytes without it.
#include "platform/TlsStream.h"

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winternl.h>
#define SECURITY_WIN32
#include <security.h>
// SCH_CREDENTIALS and TLS_PARAMETERS, which need UNICODE_STRING (winternl.h).
#define SCHANNEL_USE_BLACKLISTS
#include <schannel.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "platform/WinApi.h"
#include "platform/WindowsText.h"

namespace quillfern::net {
namespace {

// The most that one record takes on the wire: a 5-octet header and a
// fragment of at most 2^14 + 2048 octets (RFC 5246 section 6.2.3; TLS 1.3
// allows less, RFC 8446 section 5.2). Bytes of the stream wait in a buffer
// no longer than this, or the stream sizes Schannel gives when they are more.
constexpr std::size_t kMaxRecord = 5 + 16384 + 2048;
// The handshake's messages from the server (its certificate chain the
// longest) may span several records before Schannel can take a step: the
// bytes that may wait for one step of the handshake.
constexpr std::size_t kMaxHandshakeInput = 64 * 1024;
// The content type of an alert record (RFC 5246 section 6.2.1), in the
// clear in a TLS 1.2 record's header.
constexpr std::uint8_t kAlertRecord = 21;
// How much one read from the socket asks for.
constexpr std::size_t kReadChunk = 16 * 1024;

// A stream with replay and sequence checks and encryption; Schannel
// allocates the tokens it returns; no client certificate is looked for (a
// server that asks for one gets none).
constexpr ULONG kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_STREAM | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_USE_SUPPLIED_CREDS;
// SSL_EXTRA_CERT_CHAIN_POLICY_PARA's fdwChecks: "Ignore errors associated
// with a certificate that contains a common name that is not valid" (the
// value its page gives; the name is WinINet's and WinHTTP's).
constexpr DWORD kIgnoreWrongName = 0x00001000;
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;

SocketError tlsFailure(SECURITY_STATUS status) {
  const auto code = static_cast<unsigned long>(status);
  const std::string_view ours = win::schannelText(code);
  return SocketError{format("tls: %s", {ours.empty() ? win::errorText(code) : std::string(ours)})};
}

constexpr std::string_view kNotTls = "the server does not speak TLS";

SocketError tlsFailure(std::string_view reason) { return SocketError{format("tls: %s", {reason})}; }

// A token that Schannel allocated (ISC_REQ_ALLOCATE_MEMORY).
class ContextBuffer {
 public:
  explicit ContextBuffer(const SecBuffer& buffer) : buffer_(buffer) {}
  ContextBuffer(const ContextBuffer&) = delete;
  ContextBuffer& operator=(const ContextBuffer&) = delete;
  ~ContextBuffer() {
    if (buffer_.pvBuffer != nullptr) ::FreeContextBuffer(buffer_.pvBuffer);
  }
  std::span<const std::uint8_t> bytes() const {
    if (buffer_.pvBuffer == nullptr) return {};
    return {static_cast<const std::uint8_t*>(buffer_.pvBuffer), buffer_.cbBuffer};
  }

 private:
  const SecBuffer& buffer_;
};

constexpr DWORD kModernProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// Whether bytes can start a TLS record (RFC 5246 section 6.2.1): a content
// type from 20 to 23 (the change of cipher, an alert, the handshake,
// application data), a version of major 3, a length that a record may have. Checked before Schannel sees
// them, so that a server that does not speak TLS fails at once: Schannel
// may take the length of anything for a record still to come, and wait for
// it until the deadline.
bool startsRecord(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && (bytes[0] < 20 || bytes[0] > 23)) return false;
  if (bytes.size() >= 2 && bytes[1] != 3) return false;
  if (bytes.size() < 5) return true;
  const std::size_t length = std::size_t{bytes[3]} << 8 | bytes[4];
  return 5 + length <= kMaxRecord;
}

// Whether credentials made with SCH_CREDENTIALS are worth keeping: they
// offer TLS 1.3, or nothing older than TLS 1.2. Credentials that cannot be
// asked are taken at their word.
bool worthKeeping(CredHandle& handle) {
  SecPkgCred_SupportedProtocols supported{};
  if (::QueryCredentialsAttributesW(&handle, SECPKG_ATTR_SUPPORTED_PROTOCOLS, &supported) != SEC_E_OK) return true;
  if ((supported.grbitProtocol & SP_PROT_TLS1_3_CLIENT) != 0) return true;
  return (supported.grbitProtocol & SP_PROT_X_CLIENTS & ~kModernProtocols) == 0;
}

// TLS 1.2 and 1.3 offered, nothing older: SCH_CREDENTIALS (Windows 10 1809
// and later) with every other protocol disabled ("Set to 0 to use system
// defaults" says TLS_PARAMETERS of grbitDisabledProtocols, so it is never
// 0). Wine (8.0) takes SCH_CREDENTIALS but keeps its own default
// protocols, TLS 1.0 and 1.1 among them and TLS 1.3 not; there, and on a
// system that refuses the newer form, SCHANNEL_CRED (which "is deprecated")
// offers TLS 1.2 alone. The version agreed is checked after the handshake
// in any case.
SECURITY_STATUS acquireCredentials(CredHandle& handle) {
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~kModernProtocols;
  SCH_CREDENTIALS credentials{};
  credentials.dwVersion = SCH_CREDENTIALS_VERSION;
  credentials.dwFlags = kCredentialFlags;
  credentials.cTlsParameters = 1;
  credentials.pTlsParameters = &parameters;
  auto* package = const_cast<wchar_t*>(UNISP_NAME_W);
  if (::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr, nullptr,
                                  &handle, nullptr) == SEC_E_OK) {
    if (worthKeeping(handle)) return SEC_E_OK;
    ::FreeCredentialsHandle(&handle);
  }
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  older.dwFlags = kCredentialFlags;
  return ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr, nullptr, &handle,
                                     nullptr);
}

// Whether the certificate names the address among its subject alternative
// names: an iPAddress of the same family and octets (RFC 5280 section
// 4.2.1.6). A common name that spells the address does not count, as it
// does not for OpenSSL.
bool namesAddress(PCCERT_CONTEXT certificate, const IpAddress& address) {
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension = ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (extension == nullptr) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size) ||
      names == nullptr) {
    return false;
  }
  const std::span<const std::uint8_t> wanted = address.view();
  bool found = false;
  for (DWORD i = 0; i < names->cAltEntry && !found; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS || entry.IPAddress.cbData != wanted.size()) continue;
    found = std::equal(wanted.begin(), wanted.end(), entry.IPAddress.pbData);
  }
  ::LocalFree(names);
  return found;
}

struct CertificateFree {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const { ::CertFreeCertificateChain(chain); }
};

}  // namespace

struct TlsStream::State {
  Socket socket;
  TlsOptions options;
  std::optional<IpAddress> address;  // the server named by an address
  std::wstring target;               // the host name, sent as SNI; empty for an address
  CredHandle credentials{};
  bool haveCredentials = false;
  CtxtHandle context{};
  bool haveContext = false;
  SecPkgContext_StreamSizes sizes{};
  // Held while the context is used (sealing, opening, a handshake after the
  // first, close_notify) and while a sealed record or a handshake message
  // is written to the socket, so that records leave whole and in the order
  // of their sequence numbers. `sizes` changes under it, on the receiving
  // thread.
  std::mutex lock;
  // The receiving thread's own: bytes from the server not yet opened,
  // opened bytes not yet given out (from plainStart), the stream's end.
  std::vector<std::uint8_t> incoming;
  std::vector<std::uint8_t> plain;
  std::size_t plainStart = 0;
  bool ended = false;  // the server closed the stream

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (haveContext) ::DeleteSecurityContext(&context);
    if (haveCredentials) ::FreeCredentialsHandle(&credentials);
  }

  wchar_t* targetName() { return target.empty() ? nullptr : target.data(); }

  std::size_t recordLimit() const {
    return std::max<std::size_t>(kMaxRecord, std::size_t{sizes.cbHeader} + sizes.cbMaximumMessage + sizes.cbTrailer);
  }

  // Reads what has arrived onto the end of `incoming`, which never grows
  // past `limit`; 0 when the server has closed the connection.
  SocketResult<std::size_t> readMore(std::size_t limit, Deadline deadline) {
    if (incoming.size() >= limit) return std::unexpected(tlsFailure("the server's record is longer than TLS allows"));
    const std::size_t held = incoming.size();
    incoming.resize(std::min(limit, held + kReadChunk));
    auto got = socket.receive(std::span(incoming).subspan(held), deadline);
    incoming.resize(held + (got ? *got : 0));
    return got;
  }

  // Keeps the bytes a call did not take: the SECBUFFER_EXTRA's count, at
  // the end of the input.
  void keepExtra(const SecBuffer* buffers, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const SecBuffer& buffer = buffers[i];
      if (buffer.BufferType != SECBUFFER_EXTRA || buffer.cbBuffer == 0 || buffer.cbBuffer > incoming.size()) continue;
      incoming.erase(incoming.begin(), incoming.end() - buffer.cbBuffer);
      return;
    }
    incoming.clear();
  }

  // The first call: the ClientHello, sent.
  SocketResult<void> hello(Deadline deadline) {
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    const SECURITY_STATUS status = ::InitializeSecurityContextW(&credentials, nullptr, targetName(), kContextRequest, 0,
                                                                0, nullptr, 0, &context, &outputs, &attributes, nullptr);
    const ContextBuffer token(output);
    if (status != SEC_I_CONTINUE_NEEDED) return std::unexpected(tlsFailure(status));
    haveContext = true;
    return socket.send(token.bytes(), deadline);
  }

  // The handshake's steps until Schannel has what it needs: the bytes held
  // in `incoming` first (after a renegotiation request, what DecryptMessage
  // left), then what the server sends. True when the server went through a
  // new handshake, not only a message after it.
  SocketResult<bool> negotiate(Deadline deadline, bool readFirst) {
    bool needInput = readFirst;
    bool newHandshake = false;
    int credentialRequests = 0;
    for (;;) {
      if (Clock::now() >= deadline) return std::unexpected(socket.timedOut("read"));
      if (needInput) {
        auto got = readMore(kMaxHandshakeInput, deadline);
        if (!got) return std::unexpected(got.error());
        if (*got == 0) return std::unexpected(socket.endedEarly());
      }
      if (!startsRecord(incoming)) return std::unexpected(tlsFailure(kNotTls));
      SecBuffer input[2] = {{static_cast<ULONG>(incoming.size()), SECBUFFER_TOKEN, incoming.data()},
                            {0, SECBUFFER_EMPTY, nullptr}};
      SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
      SecBufferDesc inputs{SECBUFFER_VERSION, 2, input};
      SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
      ULONG attributes = 0;
      const SECURITY_STATUS status = ::InitializeSecurityContextW(
          &credentials, &context, targetName(), kContextRequest, 0, 0, &inputs, 0, &context, &outputs, &attributes,
          nullptr);
      const ContextBuffer token(output);
      if (status == SEC_E_INCOMPLETE_MESSAGE) {
        needInput = true;
        continue;
      }
      // The server asked for a client certificate: there is none to give,
      // and the same input is taken again without one.
      if (status == SEC_I_INCOMPLETE_CREDENTIALS && ++credentialRequests == 1) {
        needInput = false;
        continue;
      }
      if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return std::unexpected(tlsFailure(status));
      if (!token.bytes().empty()) {
        if (auto sent = socket.send(token.bytes(), deadline); !sent) return std::unexpected(sent.error());
      }
      keepExtra(input, 2);
      if (status == SEC_E_OK) return newHandshake;
      newHandshake = true;
      needInput = incoming.empty();
    }
  }

  // Why the server's certificate is refused for the name or address it was
  // asked for; none when it is accepted.
  std::optional<SocketError> refusal() {
    const CERT_CONTEXT* remote = nullptr;
    const SECURITY_STATUS status = ::QueryContextAttributesW(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    if (status != SEC_E_OK || remote == nullptr) return tlsFailure("the server sent no certificate");
    const std::unique_ptr<const CERT_CONTEXT, CertificateFree> certificate(remote);

    // The chain to a trusted root, through the intermediates the server
    // sent; nothing is fetched from the network (an issuer that is not sent
    // is missing, as for OpenSSL), and revocation is not asked for.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!::CertGetCertificateChain(nullptr, remote, nullptr, remote->hCertStore, &chainPara,
                                   CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &built) ||
        built == nullptr) {
      return tlsFailure(win::errorText(::GetLastError()));
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);

    // The SSL policy matches pwszServerName against the certificate's DNS
    // names and common name; for an address the name is left out and its
    // iPAddress is looked for here.
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = address ? kIgnoreWrongName : 0;
    ssl.pwszServerName = targetName();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS verdict{};
    verdict.cbSize = sizeof verdict;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, built, &policy, &verdict)) {
      return tlsFailure(win::errorText(::GetLastError()));
    }

    std::uint32_t flags = win::certificateFlagsOfChain(built->TrustStatus.dwErrorStatus) |
                          win::certificateFlagOfPolicyError(verdict.dwError);
    if (address && !namesAddress(remote, *address)) flags |= win::kWrongName;
    if (flags != 0) return SocketError{win::certificateProblem(flags, options.serverName)};
    if (verdict.dwError != 0) return SocketError{"SSL certificate problem: " + win::errorText(verdict.dwError)};
    return std::nullopt;
  }

  // Opens the record at the front of `incoming` when it is whole, else reads
  // more of it. Sets `ended` at the server's close_notify or the
  // connection's end. A handshake that the server starts runs whole under
  // the lock: no record is sealed meanwhile.
  SocketResult<void> openRecord(Deadline deadline) {
    if (!incoming.empty()) {
      if (!startsRecord(incoming)) return std::unexpected(tlsFailure(kNotTls));
      const std::lock_guard<std::mutex> hold(lock);
      SecBuffer buffers[4] = {{static_cast<ULONG>(incoming.size()), SECBUFFER_DATA, incoming.data()},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      const bool alert = incoming.front() == kAlertRecord;
      const SECURITY_STATUS status = ::DecryptMessage(&context, &message, 0, nullptr);
      if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE || status == SEC_I_CONTEXT_EXPIRED) {
        const std::size_t opened = takeData(buffers, 4);
        keepExtra(buffers, 4);
        // DecryptMessage "returns SEC_I_CONTEXT_EXPIRED" when "the message
        // sender has finished using the connection and has initiated a
        // shutdown". Wine (8.0) opens a TLS 1.2 close_notify as SEC_E_OK
        // and no data instead; an alert record that Schannel opened without
        // an error and without data can only be a warning, and is taken as
        // the end of the stream too.
        if (status == SEC_I_CONTEXT_EXPIRED || (status == SEC_E_OK && alert && opened == 0)) ended = true;
        if (status == SEC_I_RENEGOTIATE) return renegotiate(deadline);
        return {};
      }
      if (status != SEC_E_INCOMPLETE_MESSAGE) return std::unexpected(tlsFailure(status));
    }
    auto got = readMore(recordLimit(), deadline);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) ended = true;
    return {};
  }

  // Copies the opened bytes out of `incoming` before it moves; how many.
  std::size_t takeData(const SecBuffer* buffers, std::size_t count) {
    std::size_t opened = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const SecBuffer& buffer = buffers[i];
      if (buffer.BufferType != SECBUFFER_DATA || buffer.cbBuffer == 0 || buffer.pvBuffer == nullptr) continue;
      const auto* start = static_cast<const std::uint8_t*>(buffer.pvBuffer);
      plain.insert(plain.end(), start, start + buffer.cbBuffer);
      opened += buffer.cbBuffer;
    }
    return opened;
  }

  // "Your application must handle such requests by calling ...
  // InitializeSecurityContext (General) (clients) and passing the contents
  // of SECBUFFER_EXTRA returned from DecryptMessage in the SECBUFFER_TOKEN."
  // TLS 1.3's messages after the handshake (session tickets, key updates)
  // come this way too. A new handshake must show a certificate that passes
  // the same check as the first.
  SocketResult<void> renegotiate(Deadline deadline) {
    auto renewed = negotiate(deadline, false);
    if (!renewed) return std::unexpected(renewed.error());
    if (!*renewed) return {};
    if (const SECURITY_STATUS status = ::QueryContextAttributesW(&context, SECPKG_ATTR_STREAM_SIZES, &sizes);
        status != SEC_E_OK) {
      return std::unexpected(tlsFailure(status));
    }
    if (!options.verify) return {};
    if (auto refused = refusal()) return std::unexpected(std::move(*refused));
    return {};
  }

  // The close_notify alert, sent when the socket takes it at once.
  void shutdown() {
    if (!haveContext || socket.handle() == kNoSocket) return;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controls{SECBUFFER_VERSION, 1, &control};
    if (::ApplyControlToken(&context, &controls) != SEC_E_OK) return;
    SecBuffer output{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outputs{SECBUFFER_VERSION, 1, &output};
    ULONG attributes = 0;
    const SECURITY_STATUS status = ::InitializeSecurityContextW(&credentials, &context, targetName(), kContextRequest, 0,
                                                                0, nullptr, 0, &context, &outputs, &attributes, nullptr);
    const ContextBuffer token(output);
    if (status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) return;
    const std::span<const std::uint8_t> alert = token.bytes();
    if (alert.empty()) return;
    static_cast<void>(::send(socket.handle(), reinterpret_cast<const char*>(alert.data()),
                             static_cast<int>(alert.size()), 0));
  }
};

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsStream::TlsStream(TlsStream&& other) noexcept = default;

TlsStream& TlsStream::operator=(TlsStream&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

TlsStream::~TlsStream() { close(); }

SocketError TlsStream::endedEarly() const { return state_->socket.endedEarly(); }

SocketResult<TlsStream> TlsStream::start(Socket socket, const TlsOptions& options, Deadline deadline) {
  auto state = std::make_unique<State>();
  state->socket = std::move(socket);
  state->options = options;
  state->address = parseIp(options.serverName);
  if (!state->address && !win::widen(options.serverName, state->target)) {
    return std::unexpected(tlsFailure("the server's name is not valid UTF-8"));
  }
  if (const SECURITY_STATUS status = acquireCredentials(state->credentials); status != SEC_E_OK) {
    return std::unexpected(tlsFailure(status));
  }
  state->haveCredentials = true;
  // Each flight of the handshake, and the query written right after it, goes
  // out at once: Nagle's wait for the previous segment's acknowledgement
  // would cost a round trip. A socket that refuses keeps working, slower.
  const BOOL noDelay = TRUE;
  static_cast<void>(::setsockopt(state->socket.handle(), IPPROTO_TCP, TCP_NODELAY,
                                 reinterpret_cast<const char*>(&noDelay), sizeof noDelay));
  if (auto sent = state->hello(deadline); !sent) return std::unexpected(sent.error());
  if (auto done = state->negotiate(deadline, true); !done) return std::unexpected(done.error());
  if (const SECURITY_STATUS status = ::QueryContextAttributesW(&state->context, SECPKG_ATTR_STREAM_SIZES, &state->sizes);
      status != SEC_E_OK) {
    return std::unexpected(tlsFailure(status));
  }
  // What was offered is what was agreed, unless the system offered more
  // than it was asked to: TLS 1.2 or later, whatever the credentials did.
  SecPkgContext_ConnectionInfo connection{};
  if (const SECURITY_STATUS status = ::QueryContextAttributesW(&state->context, SECPKG_ATTR_CONNECTION_INFO, &connection);
      status != SEC_E_OK) {
    return std::unexpected(tlsFailure(status));
  }
  if ((connection.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) == 0) {
    return std::unexpected(tlsFailure("unsupported protocol"));
  }
  if (options.verify) {
    if (auto refused = state->refusal()) return std::unexpected(std::move(*refused));
  }
  return TlsStream(std::move(state));
}

SocketResult<void> TlsStream::send(std::span<const std::uint8_t> bytes, Deadline deadline) {
  if (!state_) return std::unexpected(tlsFailure("the stream is closed"));
  State& state = *state_;
  const std::lock_guard<std::mutex> hold(state.lock);
  const SecPkgContext_StreamSizes& sizes = state.sizes;
  std::vector<std::uint8_t> record(std::size_t{sizes.cbHeader} + sizes.cbMaximumMessage + sizes.cbTrailer);
  while (!bytes.empty()) {
    if (Clock::now() >= deadline) return std::unexpected(state.socket.timedOut("write"));
    const std::size_t count = std::min<std::size_t>(bytes.size(), sizes.cbMaximumMessage);
    std::uint8_t* data = record.data() + sizes.cbHeader;
    std::memcpy(data, bytes.data(), count);
    SecBuffer buffers[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<ULONG>(count), SECBUFFER_DATA, data},
                            {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, data + count},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    if (const SECURITY_STATUS status = ::EncryptMessage(&state.context, 0, &message, 0); status != SEC_E_OK) {
      return std::unexpected(tlsFailure(status));
    }
    // The header, the data and the trailer lie one after the other.
    const std::size_t sealed = std::size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
    if (auto sent = state.socket.send({record.data(), sealed}, deadline); !sent) return sent;
    bytes = bytes.subspan(count);
  }
  return {};
}

SocketResult<std::size_t> TlsStream::receive(std::span<std::uint8_t> buffer, Deadline deadline) {
  if (!state_) return std::unexpected(tlsFailure("the stream is closed"));
  State& state = *state_;
  for (;;) {
    if (state.plainStart < state.plain.size()) {
      const std::size_t count = std::min(buffer.size(), state.plain.size() - state.plainStart);
      std::memcpy(buffer.data(), state.plain.data() + state.plainStart, count);
      state.plainStart += count;
      if (state.plainStart == state.plain.size()) {
        state.plain.clear();
        state.plainStart = 0;
      }
      return count;
    }
    if (state.ended) return 0;
    if (Clock::now() >= deadline) return std::unexpected(state.socket.timedOut("read"));
    if (auto opened = state.openRecord(deadline); !opened) return std::unexpected(opened.error());
  }
}

void TlsStream::close() {
  if (!state_) return;
  {
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->shutdown();
  }
  state_.reset();
}

}  // namespace quillfern::net
