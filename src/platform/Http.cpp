#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Curl.h"
#include "platform/HostResolve.h"
#include "platform/IpAddress.h"
#include "platform/Text.h"

namespace quillfern {
namespace {

using Clock = std::chrono::steady_clock;

// Ten requests at most, the usual limit of HTTP clients.
constexpr int kMaxRequests = 10;
// A redirect answer's body is read and dropped up to this size, so that the
// connection can carry the next request; a longer one is cut off.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;
// A connection attempt alone; the overall limit is normally shorter.
constexpr long kConnectTimeoutMs = 30'000;

using curl::Easy;
using curl::Url;

std::string_view trimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// ---- URLs, through libcurl's RFC 3986 parser ----

Result<Url> parseUrl(std::string_view text, CURLU* base = nullptr) {
  // libcurl reads a C string: a NUL byte would cut the text short unseen.
  if (text.find('\0') != std::string_view::npos) return fail("NUL byte in URL");
  Url url(base == nullptr ? curl_url() : curl_url_dup(base));
  if (!url) return fail("out of memory");
  const std::string copy(text);
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), 0);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));
  return url;
}

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

std::string urlText(CURLU* url) { return urlPart(url, CURLUPART_URL); }

// The URL with neither user information nor fragment.
std::string urlWithoutCredentials(CURLU* url) {
  Url copy(curl_url_dup(url));
  if (!copy) return {};
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return urlText(copy.get());
}

// The host without the brackets of an IPv6 literal or a zone.
std::string bareHost(CURLU* url) {
  std::string host = toLower(urlPart(url, CURLUPART_HOST));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::size_t zone = host.find('%');
  if (zone != std::string::npos) host.resize(zone);
  return host;
}

// ---- proxies ----

std::string firstSet(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string_view withoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  const std::optional<IpAddress> ip = parseIp(host);
  if (!ip) return false;
  if (ip->isV4()) return ip->bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip->bytes == kLoopback6) return true;
  return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), ip->bytes.begin()) && ip->bytes[12] == 127;
}

// An address range "address/bits".
bool rangeContains(std::string_view range, std::string_view host) {
  const std::size_t slash = range.find('/');
  const std::optional<IpAddress> network = parseIp(range.substr(0, slash));
  const std::optional<IpAddress> ip = parseIp(host);
  if (!network || !ip || network->family != ip->family) return false;
  const std::string_view bitsText = range.substr(slash + 1);
  if (bitsText.empty() || bitsText.size() > 3) return false;
  unsigned bits = 0;
  for (const char c : bitsText) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + static_cast<unsigned>(c - '0');
  }
  if (bits > network->view().size() * 8) return false;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned mask = 0x80u >> (i % 8);
    if ((network->bytes[i / 8] & mask) != (ip->bytes[i / 8] & mask)) return false;
  }
  return true;
}

// Splits "name:port", "[v6]:port", "[v6]" or a bare IPv6 address.
std::pair<std::string_view, std::string_view> splitEntryPort(std::string_view entry) {
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return {entry, {}};
    const std::string_view rest = entry.substr(close + 1);
    return {entry.substr(1, close - 1), rest.starts_with(':') ? rest.substr(1) : std::string_view{}};
  }
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return {entry, {}};
  return {entry.substr(0, colon), entry.substr(colon + 1)};
}

// True when host is a name under domain ("rdap.arin.net" under "arin.net").
bool isUnder(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool entryNamesHost(std::string_view entry, std::string_view host, std::string_view port) {
  if (entry == "*") return true;
  if (entry.find('/') != std::string_view::npos) return rangeContains(entry, host);
  auto [name, entryPort] = splitEntryPort(entry);
  if (!entryPort.empty() && entryPort != port) return false;
  if (parseIp(name)) return parseIp(name) == parseIp(host);
  name = withoutFinalDot(name);
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with('.')) return host.size() > name.size() && host.ends_with(name);
  if (name.empty()) return false;
  return host == name || isUnder(host, name);
}

// ---- one request ----

// What the callbacks learn of one answer while libcurl receives it.
struct Answer {
  std::size_t maxBody = 0;
  int status = 0;
  bool headerDone = false;
  std::string location;
  bool locationSeen = false;
  // A redirect that is followed: its body is dropped.
  bool follow = false;
  std::size_t dropped = 0;
  std::string body;
  bool tooLarge = false;
  // Why the body of a final answer could not be read whole.
  std::string bodyError;
};

// "HTTP/1.1 404 Not Found" or "HTTP/2 404 ": the three-digit code.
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

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = *static_cast<Answer*>(user);
  const std::size_t bytes = size * count;
  // Trailers after the body are not the answer's header.
  if (answer.headerDone) return bytes;
  const std::string_view line = trimBlanks(std::string_view(data, bytes));
  if (line.starts_with("HTTP/")) {
    // A new answer, after an interim 1xx one perhaps.
    const std::size_t maxBody = answer.maxBody;
    answer = Answer{};
    answer.maxBody = maxBody;
    answer.status = parseStatusLine(line);
    return bytes;
  }
  if (line.empty()) {
    // Interim answers (100, 103) are followed by the real one.
    if (answer.status >= 100 && answer.status < 200) return bytes;
    answer.headerDone = true;
    answer.follow = isRedirectStatus(answer.status) && !answer.location.empty();
    return bytes;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || answer.locationSeen) return bytes;
  if (!equalFold(trimBlanks(line.substr(0, colon)), "location")) return bytes;
  answer.locationSeen = true;
  answer.location = std::string(trimBlanks(line.substr(colon + 1)));
  return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& answer = *static_cast<Answer*>(user);
  const std::size_t bytes = size * count;
  if (answer.follow) {
    answer.dropped += bytes;
    // Past the limit the transfer ends here; the redirect is followed anyway.
    return answer.dropped <= kRedirectBodyLimit ? bytes : 0;
  }
  // Counted after decoding, so a small gzip body cannot grow without bound.
  if (bytes > answer.maxBody - answer.body.size()) {
    answer.tooLarge = true;
    return 0;
  }
  answer.body.append(data, bytes);
  return bytes;
}

std::string limitText(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return format("%ds", {static_cast<std::int64_t>(limit.count() / 1000)});
  return format("%dms", {static_cast<std::int64_t>(limit.count())});
}

std::string sizeText(std::size_t bytes) {
  if (bytes % kMebibyte == 0) return format("%d MiB", {bytes / kMebibyte});
  return format("%d bytes", {bytes});
}

// libcurl's text for a failed transfer. The detail can quote what a server
// sent, so its control characters are escaped.
std::string curlText(CURLcode code, const char* errorBuffer) {
  const std::string_view detail = trimBlanks(errorBuffer);
  if (detail.empty()) return curl_easy_strerror(code);
  return escapeControls(detail);
}

Error requestError(std::string_view url, std::string_view cause) {
  return Error{format("Get %q: %s", {url, cause})};
}

class Client {
 public:
  explicit Client(const HttpOptions& options)
      : options_(options), deadline_(Clock::now() + options.timeout) {}

  Result<HttpResponse> get(std::string_view first) {
    if (Status ready = setUp(); !ready) return std::unexpected(requestError(first, ready.error().text));
    Result<Url> url = parseUrl(first);
    if (!url) return std::unexpected(requestError(first, url.error().text));
    std::string referer;
    for (int request = 1;; ++request) {
      // No credentials from a URL's user information are sent or shown.
      const std::string text = urlWithoutCredentials(url->get());
      Result<Answer> answer = send(url->get(), text, referer);
      if (!answer) return std::unexpected(answer.error());
      if (!answer->follow) return finalResponse(std::move(*answer), text);
      Result<Url> next = parseUrl(answer->location, url->get());
      if (!next) {
        return std::unexpected(requestError(
            text, format("failed to parse Location header %q: %s", {answer->location, next.error().text})));
      }
      const std::string nextText = urlWithoutCredentials(next->get());
      if (request == kMaxRequests) return std::unexpected(requestError(nextText, "stopped after 10 redirects"));
      referer = refererFor(text, nextText);
      url = std::move(next);
    }
  }

 private:
  Status setUp() {
    if (Status library = curl::globalInit(); !library) return library;
    easy_.reset(curl_easy_init());
    if (!easy_) return fail("out of memory");
    // "Accept:" with no value removes libcurl's own "Accept: */*".
    if (!headers_.append("Accept:")) return fail("out of memory");
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
    curl_easy_setopt(e, CURLOPT_USERAGENT, options_.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, options_.skipVerify ? 0L : 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, options_.skipVerify ? 0L : 2L);
    if (!curl::useSystemRoots(e)) return fail("out of memory");
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The proxy is chosen per request below; libcurl must not add its own
    // reading of the environment.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    return {};
  }

  // One request. Fails when no answer header arrived; an answer whose body
  // could not be read is returned with that failure in it.
  Result<Answer> send(CURLU* url, const std::string& text, const std::string& referer) {
    const std::string scheme = toLower(urlPart(url, CURLUPART_SCHEME));
    if (scheme != "https" && scheme != "http") {
      return std::unexpected(requestError(text, format("unsupported protocol scheme %q", {scheme})));
    }
    if (timeLeft().count() <= 0) return std::unexpected(requestError(text, timeoutText("before the answer's header")));

    const std::string host = bareHost(url);
    const std::string port = urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    const std::string proxy = proxyFor(scheme, host, port, ProxyEnvironment::fromProcess());
    if (!pinAddresses(host, port, proxy)) return std::unexpected(requestError(text, "out of memory"));
    const std::chrono::milliseconds remaining = timeLeft();
    if (remaining.count() <= 0) return std::unexpected(requestError(text, timeoutText("before the answer's header")));
    Answer answer;
    answer.maxBody = options_.maxBody;
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_URL, text.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_REFERER, referer.empty() ? nullptr : referer.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &answer);
    errorBuffer_[0] = '\0';
    const CURLcode code = curl_easy_perform(e);

    if (!answer.headerDone) {
      // libcurl's own clock may end the transfer a little before ours; only
      // a longer limit than the connection attempt's leaves doubt.
      const bool timedOut = code == CURLE_OPERATION_TIMEDOUT &&
                            (remaining.count() <= kConnectTimeoutMs || Clock::now() >= deadline_);
      const std::string cause = timedOut ? timeoutText("before the answer's header")
                                : code == CURLE_OK ? std::string("the server sent no answer")
                                                   : curlText(code, errorBuffer_);
      return std::unexpected(requestError(text, cause));
    }
    // A redirect is followed whatever became of its body.
    if (answer.follow || code == CURLE_OK) return answer;
    answer.bodyError = answer.tooLarge ? format("the body is larger than %s", {sizeText(options_.maxBody)})
                 : code == CURLE_OPERATION_TIMEDOUT ? timeoutText("while the body was read")
                                                    : curlText(code, errorBuffer_);
    return answer;
  }

  std::chrono::milliseconds timeLeft() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  }

  // libcurl tries first the family of the first address that the system's
  // resolver returns: IPv6 on most hosts that have it. The addresses are
  // resolved here instead and handed to libcurl IPv4 first, so that IPv6 is
  // tried only after IPv4. Through a proxy the proxy resolves the name; a name
  // that does not resolve here is left to libcurl, whose error text the user
  // sees as before. False when libcurl is out of memory.
  bool pinAddresses(const std::string& host, const std::string& port, const std::string& proxy) {
    CURL* e = easy_.get();
    curl_easy_setopt(e, CURLOPT_RESOLVE, static_cast<curl_slist*>(nullptr));
    pinned_ = curl::Headers{};
    if (!proxy.empty() || port.empty() || parseIp(host)) return true;
    const Result<std::vector<IpAddress>> addresses = resolveHost(host, timeLeft());
    if (!addresses || addresses->empty()) return true;
    std::string entry = host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses->size(); ++i) {
      const IpAddress& address = (*addresses)[i];
      if (i > 0) entry.push_back(',');
      entry += address.isV4() ? formatIp(address) : "[" + formatIp(address) + "]";
    }
    return pinned_.append(entry) && curl_easy_setopt(e, CURLOPT_RESOLVE, pinned_.get()) == CURLE_OK;
  }

  std::string timeoutText(std::string_view when) const {
    return format("the time limit of %s passed %s", {limitText(options_.timeout), when});
  }

  static HttpResponse finalResponse(Answer answer, const std::string& url) {
    HttpResponse response;
    response.status = answer.status;
    response.url = url;
    if (answer.bodyError.empty()) {
      response.body = std::move(answer.body);
    } else {
      response.body = fail(std::move(answer.bodyError));
    }
    return response;
  }

  const HttpOptions& options_;
  const Clock::time_point deadline_;
  Easy easy_;
  curl::Headers headers_;
  // The addresses of the current request's host, IPv4 first.
  curl::Headers pinned_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

Result<HttpResponse> httpGet(std::string_view url, const HttpOptions& options) { return Client(options).get(url); }

std::string_view statusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolveReference(std::string_view base, std::string_view reference) {
  if (Status library = curl::globalInit(); !library) return std::unexpected(library.error());
  Result<Url> baseUrl = parseUrl(base);
  if (!baseUrl) return std::unexpected(baseUrl.error());
  Result<Url> resolved = parseUrl(reference, baseUrl->get());
  if (!resolved) return std::unexpected(resolved.error());
  return urlText(resolved->get());
}

std::string refererFor(std::string_view from, std::string_view to) {
  Result<Url> fromUrl = parseUrl(from);
  Result<Url> toUrl = parseUrl(to);
  if (!fromUrl || !toUrl) return {};
  const std::string fromScheme = toLower(urlPart(fromUrl->get(), CURLUPART_SCHEME));
  const std::string toScheme = toLower(urlPart(toUrl->get(), CURLUPART_SCHEME));
  if (fromScheme == "https" && toScheme == "http") return {};
  return urlWithoutCredentials(fromUrl->get());
}

ProxyEnvironment ProxyEnvironment::fromProcess() {
  return {.httpsProxy = firstSet("HTTPS_PROXY", "https_proxy"),
          .httpProxy = firstSet("HTTP_PROXY", "http_proxy"),
          .noProxy = firstSet("NO_PROXY", "no_proxy")};
}

std::string proxyFor(std::string_view scheme, std::string_view host, std::string_view port,
                     const ProxyEnvironment& environment) {
  const std::string& proxy = scheme == "https" ? environment.httpsProxy
                             : scheme == "http" ? environment.httpProxy
                                                : std::string();
  if (proxy.empty()) return {};
  const std::string name = toLower(withoutFinalDot(host));
  if (isLoopback(name) || bypassesProxy(name, port, environment.noProxy)) return {};
  if (proxy.find("://") == std::string::npos) return "http://" + proxy;
  return proxy;
}

bool bypassesProxy(std::string_view host, std::string_view port, std::string_view noProxy) {
  const std::string name = toLower(withoutFinalDot(host));
  std::size_t start = 0;
  while (start <= noProxy.size()) {
    std::size_t comma = noProxy.find(',', start);
    if (comma == std::string_view::npos) comma = noProxy.size();
    const std::string entry = toLower(trimBlanks(noProxy.substr(start, comma - start)));
    if (!entry.empty() && entryNamesHost(entry, name, port)) return true;
    start = comma + 1;
  }
  return false;
}

}  // namespace quillfern
