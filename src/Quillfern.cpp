// Quillfern: which address a host name resolves to through a chosen resolver,
// what the host's HTTPS record advertises, and who holds the address's network.
//
// This file holds the settings, start-up with the command line, and the run
// sequence: resolver line, URL line, address lookup, HTTPS record, RDAP report.
// The run sequence owns the work that overlaps: it starts the two lookups
// and the RDAP request's early connection at once, and takes their results
// in the order of the report, so that every line stands where it would if
// each stage ran after the one before.

#include "Quillfern.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/IpAddress.h"
#include "base/Text.h"
#include "base/TypedAddress.h"
#include "dns/Answers.h"
#include "dns/Lookup.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/Task.h"
#include "rdap/Report.h"
#include "rdap/Whois.h"

namespace quillfern {

// The project's version, given by the build (CMakeLists.txt), which names the packages too.
const std::string VERSION = QUILLFERN_VERSION;
const std::string PROGRAMNAME = "Quillfern";
const std::string AUTHOR = "Brask";
std::string _resolver = "system";
std::int64_t _ipv = 4;
std::int64_t _timeout = 2;
std::int64_t _timeoutWhois = 4;
bool _skipVerify = false;
std::string _addrToResolve = "example.com";
const std::string _ArgPrefix = "+";
const std::string _registry = "https://rdap.arin.net/bootstrap/ip/";
std::optional<std::uint16_t> _httpsPort;

namespace {

constexpr std::string_view kHelpWords[] = {"?", "-?", "-h", "-help", "--help"};
constexpr std::string_view kVersionWords[] = {"--version", "-V"};
// More arguments than the command line takes: a script's mistake, which
// must not pass for a run that found nothing.
constexpr int kUsageStatus = 2;

template <std::size_t N>
bool isOneOf(std::string_view argument, const std::string_view (&words)[N]) {
  for (const std::string_view word : words) {
    if (argument == word) return true;
  }
  return false;
}

bool isOptionArgument(std::string_view argument) {
  return argument.size() >= 2 && argument.substr(0, 1) == _ArgPrefix;
}

// "+4", "+6", and "-4", "-6" as dig writes them.
bool isIpVersion(std::string_view argument) {
  return argument.size() == 2 && (argument[0] == '+' || argument[0] == '-') &&
         (argument[1] == '4' || argument[1] == '6');
}

// The host of an authority in lower case; a user part before it as typed.
std::string lowerHost(std::string_view authority) {
  const std::size_t at = authority.find('@');
  if (at == std::string_view::npos) return toLower(authority);
  return std::string(authority.substr(0, at + 1)) + toLower(authority.substr(at + 1));
}

// A path of DNS over HTTPS: "/dns-query" (RFC 8484 section 4.1's example,
// which servers use) where the text gives none, or only "/"; anything after
// it as typed, for paths are case-sensitive (RFC 3986 section 6.2.2.1).
std::string dohPath(std::string_view tail) {
  const std::size_t end = tail.find_first_of("?#");
  const std::string_view path = tail.substr(0, end);
  if (!path.empty() && path != "/") return std::string(tail);
  return std::string("/dns-query").append(end == std::string_view::npos ? "" : tail.substr(end));
}

// A resolver written with a scheme: http and https are DNS over HTTPS; any
// other scheme stays for the upstream DNS client to take (udp) or refuse.
std::string cleanResolverUrl(std::string_view text, std::size_t separator) {
  const std::string scheme = toLower(text.substr(0, separator));
  const std::string_view rest = text.substr(separator + 3);
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string authority = lowerHost(rest.substr(0, end));
  const std::string_view tail = rest.substr(end);
  if (scheme == "http" || scheme == "https") return "https://" + authority + dohPath(tail);
  return scheme + "://" + authority + std::string(tail);
}

// A plain DNS server's address: one with a colon (a port, an IPv6 address),
// or an IPv4 address alone.
bool isPlainAddress(std::string_view authority) {
  if (authority.find(':') != std::string_view::npos) return true;
  const std::optional<IpAddress> ip = parseIp(authority);
  return ip && ip->isV4();
}

}  // namespace

std::string cleanDnsURL(std::string_view url) {
  const std::size_t start = url.find_first_not_of(_ArgPrefix);
  url.remove_prefix(start == std::string_view::npos ? url.size() : start);
  if (toLower(url) == "system") return "system";
  if (const std::size_t separator = url.find("://"); separator != std::string_view::npos) {
    return cleanResolverUrl(url, separator);
  }
  const std::size_t slash = std::min(url.find('/'), url.size());
  const std::string authority = toLower(url.substr(0, slash));
  const std::string_view path = url.substr(slash);
  if (path.empty() && isPlainAddress(authority)) return authority;
  return "https://" + authority + dohPath(path);
}

ArgumentKind argumentKind(std::string_view argument) {
  if (isIpVersion(argument)) return ArgumentKind::ipVersion;
  if (isOptionArgument(argument)) return ArgumentKind::resolver;
  return ArgumentKind::address;
}

void handleArgs() {
  const std::vector<std::string>& args = arguments();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    switch (argumentKind(argument)) {
      case ArgumentKind::ipVersion: _ipv = argument[1] - '0'; break;
      case ArgumentKind::resolver: _resolver = cleanDnsURL(argument); break;
      case ArgumentKind::address:
        _addrToResolve = extractDomain(argument);
        _httpsPort = httpsServicePort(argument);
        break;
    }
  }
}

void showHelp(int status) {
  const std::vector<std::string>& args = arguments();
  const std::string name = baseName(args.empty() ? std::string_view() : std::string_view(args.front()));
  console::printf("\t%s v%s by %s\n\n", {PROGRAMNAME, VERSION, AUTHOR});
  console::printf("\tUSAGE: %s [+4|+6] [+RESOLVER] ADDRESS\n", {name});
  console::printf("\tEXAMPLE 1: %s +6 +cloudflare-dns.com example.com\n", {name});
  console::printf("\tEXAMPLE 2: %s +1.1.1.1:53 https://example.com/\n", {name});
  exitProcess(status);
}

void showVersion() {
  console::printf("%s v%s\n", {PROGRAMNAME, VERSION});
  exitProcess(0);
}

void init() {
  console::setHeader(false);
  const std::vector<std::string>& args = arguments();
  const std::size_t count = args.empty() ? 0 : args.size() - 1;
  if (count == 1 && isOneOf(args[1], kVersionWords)) showVersion();
  console::println();
  if (count == 1 && isOneOf(args[1], kHelpWords)) showHelp(0);
  if (count == 1) {
    _addrToResolve = extractDomain(args[1]);
    _httpsPort = httpsServicePort(args[1]);
    return;
  }
  if (count == 2 || count == 3) {
    handleArgs();
    return;
  }
  showHelp(count == 0 ? 0 : kUsageStatus);
}

void check(const Status& err) {
  if (err) return;
  console::println({"Critical error:", err.error()});
  exitProcess(1);
}

namespace {

using Clock = std::chrono::steady_clock;

// What the upstream wrote about a lookup, in its place before the lookup's
// result is used.
void writeDiagnostics(const Diagnostics& lines) {
  for (const std::string& line : lines) console::write(line);
}

// The two DNS stages: the address that the name resolves to, with the IP
// line and the HTTPS record's lines; the run ends at the first failure.
std::string lookUpAddress(const LookupQuery& query) {
  const Result<std::shared_ptr<Upstream>> upstream = createLookupUpstream(query);
  if (!upstream) check(std::unexpected(wrap("can't finish DNS lookup", upstream.error())));
  // Both queries leave together.
  Task<LookupResult<dnsResponse>> addressLookup([query, shared = *upstream] { return dnsLookup(query, *shared); });
  Task<LookupResult<dnsResponseHTTPS>> httpsLookup(
      [query, shared = *upstream] { return dnsLookupHTTPS(query, *shared); });

  const LookupResult<dnsResponse> _resp = addressLookup.take();
  writeDiagnostics(_resp.diagnostics);
  if (!_resp.result) check(std::unexpected(wrap("can't finish DNS lookup", _resp.result.error())));
  check(testResponse(*_resp.result));
  const std::string _ip = returnSingularIP(*_resp.result, query.ipv);
  if (_ip.empty()) {
    const Error why{noAddressReason(*_resp.result, query.ipv, query.name, query.resolver)};
    check(std::unexpected(wrap("no IP found", why)));
  }
  console::printf("IP:\t%s\n", {_ip});

  const LookupResult<dnsResponseHTTPS> https = httpsLookup.take();
  writeDiagnostics(https.diagnostics);
  if (!https.result) check(std::unexpected(wrap("can't finish DNS lookup with HTTPS RRTYPE", https.result.error())));
  printHTTPSRecord(*https.result);
  return _ip;
}

}  // namespace

void main() {
  WhoisOptions whois;
  whois.registry = _registry;
  whois.timeout = std::chrono::seconds(_timeoutWhois);
  whois.skipVerify = _skipVerify;
  whois.userAgent = format("%s/%s", {PROGRAMNAME, VERSION});
  // The RDAP server is known before anything else: it is looked up and
  // connected to while the DNS stages run.
  Task<EarlyConnection> whoisEarly([whois] { return prepareWhois(whois); });

  if (_resolver == "system") {
    const Result<std::string> first = chooseSystemResolver();
    if (!first) check(std::unexpected(wrap("can't get system resolvers", first.error())));
    _resolver = *first;
    console::printf("DNS:\t%s (system)\n\n", {_resolver});
  } else {
    console::printf("DNS:\t%s\n\n", {_resolver});
  }

  console::printf("URL:\t%s\n", {_addrToResolve});

  LookupQuery query;
  query.resolver = _resolver;
  query.name = _addrToResolve;
  query.ipv = _ipv;
  query.httpsPort = _httpsPort;
  query.timeout = std::chrono::seconds(_timeout);
  query.skipVerify = _skipVerify;

  // An address given as the host needs no DNS: it is the address asked
  // about, and without a name there is no HTTPS record.
  std::string _ip;
  if (const std::optional<IpAddress> given = typedAddress(_addrToResolve)) {
    _ip = formatIp(*given);
    console::printf("IP:\t%s\n", {_ip});
    printHTTPSRecord(dnsResponseHTTPS{});
  } else {
    _ip = lookUpAddress(query);
  }
  console::println();

  // The request's time limit counts from here, the wait for its early
  // connection included.
  whois.start = Clock::now();
  std::optional<EarlyConnection> early = whoisEarly.takeBefore(*whois.start + whois.timeout);
  const Result<whoisAnswer> answer = doWhois(_ip, whois, early ? std::move(*early) : EarlyConnection{});
  if (!answer) check(std::unexpected(wrap("can't finish whois request", answer.error())));
  const std::string& _whoSource = answer->source;
  const whoisRecord& _who = answer->record;
  printWhoisReport(_whoSource, _who);

  exitProcess(0);
}

}  // namespace quillfern

#ifndef QUILLFERN_NO_ENTRY
int main(int argc, char** argv) {
  quillfern::prepareProcess();
  quillfern::setArguments(quillfern::startArguments(argc, argv));
  quillfern::init();
  quillfern::main();
}
#endif
