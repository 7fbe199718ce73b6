// The HTTP transport over libcurl's easy interface.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "base/Url.h"
#include "platform/Curl.h"
#include "platform/HttpTransport.h"

namespace quillfern::http {
namespace {

// "HTTP/1.1 404 Not Found" or "HTTP/2 404 ": the three-digit code; 0 when
// there is none.
int parseStatusLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.size() < blank + 4) return 0;
  int status = 0;
  for (const char c : line.substr(blank + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

bool isStatusLine(std::string_view line) {
  constexpr std::string_view kProtocol = "HTTP/";
  return line.size() >= kProtocol.size() && equalFold(line.substr(0, kProtocol.size()), kProtocol);
}

// What one request's callbacks share.
struct Exchange {
  explicit Exchange(Receiver& r) : receiver(r) {}
  Receiver& receiver;
  int status = 0;
  std::vector<HeaderField> fields;
  bool headerDone = false;
  bool stopped = false;
};

// libcurl hands over one header line at a time, those of interim answers
// too, and caps the size of a header, so the fields kept here are bounded.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Trailers after the body are not the answer's header.
  if (exchange.headerDone) return bytes;
  const std::string_view line = trimBlanks(std::string_view(data, bytes));
  if (isStatusLine(line)) {
    // A new answer, after an interim 1xx one perhaps.
    exchange.status = parseStatusLine(line);
    exchange.fields.clear();
    return bytes;
  }
  if (line.empty()) {
    // Interim answers (100, 103) are followed by the real one.
    if (exchange.status >= 100 && exchange.status < 200) return bytes;
    exchange.headerDone = true;
    exchange.receiver.onHeader(exchange.status, exchange.fields);
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  exchange.fields.push_back(
      {std::string(trimBlanks(line.substr(0, colon))), std::string(trimBlanks(line.substr(colon + 1)))});
  return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (bytes == 0 || exchange.receiver.onBody(std::string_view(data, bytes))) return bytes;
  exchange.stopped = true;
  // Any count but the one given ends the transfer.
  return 0;
}

bool hasField(const Request& request, std::string_view name) {
  for (const auto& field : request.fields) {
    if (equalFold(field.first, name)) return true;
  }
  return false;
}

// "host:port:address,address" for CURLOPT_RESOLVE, in the order given.
std::string pinEntry(const url::Url& target, const std::vector<IpAddress>& addresses) {
  const std::uint16_t port = target.port.value_or(url::defaultPort(target.scheme).value_or(0));
  std::string entry = target.hostText() + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry.push_back(',');
    const std::string text = formatIp(addresses[i]);
    entry += addresses[i].isV4() ? text : "[" + text + "]";
  }
  return entry;
}

// libcurl reads 0 as no limit: a limit that has passed becomes the shortest.
long limitMs(std::chrono::milliseconds limit) { return limit.count() > 0 ? static_cast<long>(limit.count()) : 1L; }

template <class T>
bool setOption(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

class CurlTransport final : public Transport {
 public:
  // The options that no request changes.
  Status start() {
    if (Status library = curl::globalInit(); !library) return library;
    easy_.reset(curl_easy_init());
    if (!easy_) return fail("cannot create an HTTP transfer handle");
    CURL* e = easy_.get();
    // libcurl leaves signal handlers alone: they belong to the process, which
    // ignores SIGPIPE from its start (prepareProcess), and that covers every
    // socket write, the TLS library's included.
    const bool set = setOption(e, CURLOPT_NOSIGNAL, 1L) && setOption(e, CURLOPT_ERRORBUFFER, errorBuffer_.data()) &&
                     setOption(e, CURLOPT_FOLLOWLOCATION, 0L) && setOption(e, CURLOPT_PROTOCOLS_STR, "http,https") &&
                     setOption(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
                     curl::useSystemRoots(e) && setOption(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
                     // The caller chooses the proxy; libcurl must not add its
                     // own reading of the environment.
                     setOption(e, CURLOPT_NOPROXY, "") &&
                     // The body goes on as it came: gzip is decoded over the
                     // stack, by the decoder that every build shares.
                     setOption(e, CURLOPT_HTTP_CONTENT_DECODING, 0L) &&
                     setOption(e, CURLOPT_HEADERFUNCTION, onHeader) &&
                     setOption(e, CURLOPT_WRITEFUNCTION, onBody);
    if (!set) return fail("the HTTP library refused a transfer option");
    return {};
  }

  Outcome perform(const Request& request, Receiver& receiver) override {
    Exchange exchange(receiver);
    if (Status ready = prepare(request, exchange); !ready) {
      Outcome outcome;
      outcome.end = Outcome::End::failed;
      outcome.text = ready.error().text;
      return outcome;
    }
    errorBuffer_[0] = '\0';
    const CURLcode code = curl_easy_perform(easy_.get());
    // The exchange's pointers must not outlive it.
    setOption(easy_.get(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    setOption(easy_.get(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr));

    Outcome outcome;
    outcome.headerDone = exchange.headerDone;
    if (exchange.stopped) {
      outcome.end = Outcome::End::stopped;
      return outcome;
    }
    if (code == CURLE_OK) return outcome;
    outcome.end = code == CURLE_OPERATION_TIMEDOUT ? Outcome::End::timedOut : Outcome::End::failed;
    outcome.text = curl_easy_strerror(code);
    outcome.detail = errorBuffer_.data();
    return outcome;
  }

 private:
  Status prepare(const Request& request, Exchange& exchange) {
    const Result<url::Url> target = url::parse(request.url);
    if (!target) return std::unexpected(target.error());
    if (!setFields(request) || !pin(*target, request.addresses)) return fail("out of memory");
    CURL* e = easy_.get();
    const bool set =
        setOption(e, CURLOPT_URL, request.url.c_str()) && setOption(e, CURLOPT_HTTPGET, 1L) &&
        // An empty proxy is a direct connection.
        setOption(e, CURLOPT_PROXY, request.proxy.c_str()) && setOption(e, CURLOPT_HTTPHEADER, fields_.get()) &&
        setOption(e, CURLOPT_USERAGENT, request.userAgent.empty() ? nullptr : request.userAgent.c_str()) &&
        setOption(e, CURLOPT_HTTP_VERSION,
                  static_cast<long>(request.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1)) &&
        setOption(e, CURLOPT_SSL_VERIFYPEER, request.skipVerify ? 0L : 1L) &&
        setOption(e, CURLOPT_SSL_VERIFYHOST, request.skipVerify ? 0L : 2L) &&
        setOption(e, CURLOPT_CONNECTTIMEOUT_MS, limitMs(request.connectTimeout)) &&
        setOption(e, CURLOPT_TIMEOUT_MS, limitMs(request.timeout)) && setOption(e, CURLOPT_HEADERDATA, &exchange) &&
        setOption(e, CURLOPT_WRITEDATA, &exchange);
    if (!set) return fail("the HTTP library refused a transfer option");
    return {};
  }

  // False when libcurl is out of memory.
  bool setFields(const Request& request) {
    fields_ = curl::Headers{};
    // A name with nothing after the colon removes libcurl's own field: its
    // "Accept: */*", and a User-Agent when there is none to send.
    if (!hasField(request, "Accept") && !fields_.append("Accept:")) return false;
    if (request.userAgent.empty() && !fields_.append("User-Agent:")) return false;
    for (const auto& [name, value] : request.fields) {
      // "Name;" is libcurl's way to send a field with an empty value.
      if (!fields_.append(value.empty() ? name + ";" : name + ": " + value)) return false;
    }
    return true;
  }

  // Hands the caller's addresses to libcurl, which then resolves nothing for
  // that host and port. False when libcurl is out of memory.
  bool pin(const url::Url& target, const std::vector<IpAddress>& addresses) {
    CURL* e = easy_.get();
    if (!setOption(e, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr))) return false;
    pinned_ = curl::Headers{};
    if (addresses.empty()) return true;
    return pinned_.append(pinEntry(target, addresses)) && setOption(e, CURLOPT_RESOLVE, pinned_.get());
  }

  curl::Easy easy_;
  curl::Headers fields_;
  curl::Headers pinned_;
  std::array<char, CURL_ERROR_SIZE> errorBuffer_{};
};

}  // namespace

// libcurl connects to the addresses it is given.
const bool kStackTakesAddresses = true;

Result<std::unique_ptr<Transport>> makeStackTransport() {
  auto transport = std::make_unique<CurlTransport>();
  if (Status started = transport->start(); !started) return std::unexpected(started.error());
  return transport;
}

}  // namespace quillfern::http
