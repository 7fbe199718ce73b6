#include "platform/UpstreamDoh.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Curl.h"
#include "platform/HostResolve.h"
#include "platform/IpAddress.h"
#include "platform/Text.h"
#include "platform/UpstreamDiagnostics.h"

namespace quillfern {
namespace {

// RFC 8484 section 4.1: the query travels base64url-encoded as the only
// parameter "dns" of a GET, and the answer comes back as this media type.
constexpr std::string_view kQueryParameter = "dns";
constexpr std::string_view kDnsMediaType = "application/dns-message";
// RFC 8484 section 4.1: the DNS ID should be 0 in every query, for caching.
constexpr std::uint16_t kWireId = 0;
constexpr long kStatusOk = 200;
constexpr long kMaxRedirects = 10;
// A DNS message is at most 65,535 octets (RFC 1035 section 4.2.2); nothing
// longer can be an answer, so the body is not read past that.
constexpr std::size_t kMaxBodySize = dns::kMaxMessageSize;
// The only transport word for DNS over HTTPS in the time-out diagnostic.
constexpr std::string_view kTransportWord = "tcp";

// "host:port", an IPv6 literal in brackets.
std::string hostPort(const ParsedUrl& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

// What one transfer leaves behind for the callbacks and the verdict.
struct Transfer {
  std::string body;
  bool bodyTooLarge = false;
  // Set once the headers of the response that is not followed further (not a
  // 1xx, not a redirect) have all arrived; a failure after that happened
  // while reading the body.
  bool finalHeadersDone = false;
  bool sawLocation = false;
  CURL* handle = nullptr;
};

// Header names and the status line's protocol compare without letter case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFold(text.substr(0, prefix.size()), prefix);
}

bool isFollowedRedirect(long status, bool sawLocation) {
  constexpr long kNotModified = 304;
  return status >= 300 && status < 400 && status != kNotModified && sawLocation;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (startsWithNoCase(line, "HTTP/")) {
    transfer.finalHeadersDone = false;
    transfer.sawLocation = false;
  } else if (startsWithNoCase(line, "Location:")) {
    transfer.sawLocation = true;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    const bool informational = status < 200;
    transfer.finalHeadersDone = !informational && !isFollowedRedirect(status, transfer.sawLocation);
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > kMaxBodySize - transfer.body.size()) {
    transfer.bodyTooLarge = true;
    return 0;  // any count but the one given ends the transfer
  }
  transfer.body.append(data, length);
  return length;
}

// One built HTTP client: a configured easy handle that keeps its connection
// between transfers. Heap-held, since libcurl keeps pointers into it.
struct HttpClient {
  curl::Easy handle;
  curl::Headers headers;
  curl::Headers pinned;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
};

template <class T>
bool setOption(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

class DohUpstream final : public Upstream {
 public:
  DohUpstream(ParsedUrl url, UpstreamOptions options) : url_(std::move(url)), options_(std::move(options)) {}

  Result<dns::Message> exchange(const dns::Message& query) override {
    if (!client_) {
      auto built = buildClient();
      if (!built) return fail(format("failed to init http client: %w", {built.error()}));
      client_ = std::move(*built);
    }
    auto response = exchangeWithClient(query);
    if (response) {
      response->header.id = query.header.id;
      return response;
    }
    // No retry: the client is dropped and built anew for whatever comes next.
    Error error = std::move(response.error());
    client_.reset();
    auto rebuilt = buildClient();
    if (rebuilt) {
      client_ = std::move(*rebuilt);
    } else {
      error = Error{format("returned: %q, deferred: %q", {error, rebuilt.error()})};
    }
    if (timedOut_) logTimeout(url_.serverText, kTransportWord, error);
    return std::unexpected(std::move(error));
  }

  Status close() override {
    client_.reset();
    return {};
  }

  std::string address() const override { return url_.serverText; }

 private:
  // Resolves a host name within the time limit and pins its addresses into
  // the client, so that libcurl resolves nothing itself.
  Result<std::vector<IpAddress>> bootstrap() const {
    if (parseIp(url_.host)) return std::vector<IpAddress>{};
    auto addresses = resolveHost(url_.host, options_.timeout);
    if (!addresses) {
      const Error resolving = wrap("resolving hostname", addresses.error());
      const Error dialing{format("dialing %q: %w", {hostPort(url_), resolving})};
      return fail(format("bootstrapping %s: %w", {url_.serverText, dialing}));
    }
    return addresses;
  }

  Result<std::unique_ptr<HttpClient>> buildClient() const {
    auto built = buildClientInner();
    if (!built) return std::unexpected(wrap("initializing http transport", built.error()));
    return built;
  }

  Result<std::unique_ptr<HttpClient>> buildClientInner() const {
    if (auto started = curl::globalInit(); !started) return std::unexpected(started.error());
    auto addresses = bootstrap();
    if (!addresses) return std::unexpected(addresses.error());

    auto client = std::make_unique<HttpClient>();
    client->handle.reset(curl_easy_init());
    if (!client->handle) return fail("cannot create an HTTP transfer handle");
    if (!addresses->empty() && !client->pinned.append(pinEntry(*addresses))) return fail("out of memory");
    const std::string host = hostPort(url_);
    // The authority carries the port even when it is 443; libcurl leaves the
    // default port out of the Host header it makes, and takes :authority
    // from this header for HTTP/2 too.
    const bool headersMade = client->headers.append("Accept: " + std::string(kDnsMediaType)) &&
                             client->headers.append("User-Agent:") && client->headers.append("Host: " + host);
    if (!headersMade) return fail("out of memory");
    if (!configure(*client)) return fail("the HTTP library refused a transfer option");
    return client;
  }

  // "host:port:address,address" for CURLOPT_RESOLVE, IPv4 first as resolved.
  std::string pinEntry(const std::vector<IpAddress>& addresses) const {
    std::string entry = url_.host + ":" + std::to_string(url_.port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (i > 0) entry.push_back(',');
      const std::string text = formatIp(addresses[i]);
      entry += addresses[i].isV4() ? text : "[" + text + "]";
    }
    return entry;
  }

  bool configure(HttpClient& client) const {
    CURL* h = client.handle.get();
    const auto timeoutMs = static_cast<long>(std::chrono::milliseconds(options_.timeout).count());
    const bool offersH2 = std::ranges::find(options_.httpVersions, "h2") != options_.httpVersions.end();
    return setOption(h, CURLOPT_ERRORBUFFER, client.errorBuffer.data()) && setOption(h, CURLOPT_NOSIGNAL, 1L) &&
           setOption(h, CURLOPT_PROTOCOLS_STR, "https") && setOption(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") &&
           // No proxy, whatever the environment says.
           setOption(h, CURLOPT_PROXY, "") && setOption(h, CURLOPT_NOPROXY, "*") &&
           setOption(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
           setOption(h, CURLOPT_SSL_VERIFYPEER, options_.insecureSkipVerify ? 0L : 1L) &&
           setOption(h, CURLOPT_SSL_VERIFYHOST, options_.insecureSkipVerify ? 0L : 2L) &&
           curl::useSystemRoots(h) &&
           // ALPN offers h2, then http/1.1.
           setOption(h, CURLOPT_HTTP_VERSION,
                     static_cast<long>(offersH2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1)) &&
           (client.pinned.get() == nullptr || setOption(h, CURLOPT_RESOLVE, client.pinned.get())) &&
           setOption(h, CURLOPT_HTTPHEADER, client.headers.get()) && setOption(h, CURLOPT_HTTPGET, 1L) &&
           setOption(h, CURLOPT_FOLLOWLOCATION, 1L) && setOption(h, CURLOPT_MAXREDIRS, kMaxRedirects) &&
           setOption(h, CURLOPT_TIMEOUT_MS, timeoutMs) && setOption(h, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs) &&
           setOption(h, CURLOPT_HEADERFUNCTION, &onHeader) && setOption(h, CURLOPT_WRITEFUNCTION, &onBody);
  }

  // The request URL: scheme, user part, host with port and path of the
  // address, and the query as the only parameter.
  Result<std::string> requestUrl(std::string_view encodedQuery) const {
    std::string text = url_.scheme + "://";
    if (!url_.userInfo.empty()) text += url_.userInfo + "@";
    text += hostPort(url_);
    text += url_.path.empty() ? "/" : url_.path;
    text += "?" + std::string(kQueryParameter) + "=" + std::string(encodedQuery);
    curl::Url parsed(curl_url());
    if (!parsed) return fail(format("creating http request to %s: %w", {url_.serverText, "out of memory"}));
    const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0);
    if (code != CURLUE_OK) {
      return fail(format("creating http request to %s: %w", {url_.serverText, curl_url_strerror(code)}));
    }
    return text;
  }

  Result<dns::Message> exchangeWithClient(const dns::Message& query) {
    timedOut_ = false;
    dns::Message wireQuery = query;
    wireQuery.header.id = kWireId;
    auto packed = dns::pack(wireQuery);
    if (!packed) return std::unexpected(wrap("packing message", packed.error()));
    auto url = requestUrl(base64Url(*packed));
    if (!url) return std::unexpected(url.error());

    const std::string& server = url_.serverText;
    CURL* h = client_->handle.get();
    Transfer transfer;
    transfer.handle = h;
    client_->errorBuffer[0] = '\0';
    const bool ready = setOption(h, CURLOPT_URL, url->c_str()) && setOption(h, CURLOPT_HEADERDATA, &transfer) &&
                       setOption(h, CURLOPT_WRITEDATA, &transfer);
    if (!ready) return fail(format("creating http request to %s: %w", {server, "the URL was refused"}));

    const CURLcode code = curl_easy_perform(h);
    // The transfer's pointers must not outlive it.
    setOption(h, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    setOption(h, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    if (code != CURLE_OK) {
      timedOut_ = code == CURLE_OPERATION_TIMEDOUT;
      if (transfer.bodyTooLarge) {
        const std::string cause = format("response body is larger than %d octets", {kMaxBodySize});
        return fail(format("reading %s: %w", {server, cause}));
      }
      const std::string cause = curl::describe(code, client_->errorBuffer.data());
      const std::string_view phrase = transfer.finalHeadersDone ? "reading %s: %w" : "requesting %s: %w";
      return fail(format(phrase, {server, cause}));
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != kStatusOk) {
      return fail(format("expected status %d, got %d from %s",
                         {std::int64_t{kStatusOk}, static_cast<std::int64_t>(status), server}));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(transfer.body.data());
    auto response = dns::unpack(std::span(bytes, transfer.body.size()));
    if (!response) {
      return fail(format("unpacking response from %s: body is %s: %w",
                         {server, escapeControls(transfer.body), response.error()}));
    }
    if (response->header.id != kWireId) return fail(std::string(dns::kErrIdMismatch));
    return response;
  }

  ParsedUrl url_;
  UpstreamOptions options_;
  std::unique_ptr<HttpClient> client_;
  bool timedOut_ = false;
};

}  // namespace

Result<std::unique_ptr<Upstream>> createDohUpstream(const ParsedUrl& url, const UpstreamOptions& options) {
  return std::make_unique<DohUpstream>(url, options);
}

}  // namespace quillfern
