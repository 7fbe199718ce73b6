// Quillfern: which address a host name resolves to through a chosen resolver,
// what the host's HTTPS record advertises, and who holds the address's network.
//
// This file holds the settings, start-up with the command line, and the run
// sequence: resolver line, URL line, address lookup, HTTPS record, RDAP report.

#include "Quillfern.h"

#include <string_view>
#include <vector>

#include "base/HostPort.h"
#include "base/Text.h"
#include "dns/Lookup.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "rdap/Whois.h"

namespace quillfern {

const std::string VERSION = "1.3";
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

namespace {

constexpr std::string_view kHelpWords[] = {"?", "-?", "-h", "-help", "--help"};
constexpr std::string_view kSchemes[] = {"http://", "https://"};

bool isHelpWord(std::string_view argument) {
  for (const std::string_view word : kHelpWords) {
    if (argument == word) return true;
  }
  return false;
}

bool isOptionArgument(std::string_view argument) {
  return argument.size() >= 2 && argument.substr(0, 1) == _ArgPrefix;
}

bool startsWithScheme(std::string_view text) {
  for (const std::string_view scheme : kSchemes) {
    if (text.starts_with(scheme)) return true;
  }
  return false;
}

// Drops every "http://" and "https://" in one left-to-right pass that never
// reads its own output again.
std::string removeSchemes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    std::size_t skipped = 0;
    for (const std::string_view scheme : kSchemes) {
      if (rest.starts_with(scheme)) skipped = scheme.size();
    }
    if (skipped > 0) {
      i += skipped;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::vector<std::string_view> splitAtSlash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

// Decimal digits only, however many: a port that is out of range is still
// no part of the host.
bool isPortDigits(std::string_view text) {
  const std::expected<std::uint16_t, PortFault> port = parsePort(text);
  return port || port.error() == PortFault::outOfRange;
}

// The host of a URL's authority (RFC 3986 section 3.2): without a query or
// fragment that stands before any "/", a user part, or a port.
std::string_view hostOfAuthority(std::string_view authority) {
  std::string_view host = authority.substr(0, authority.find_first_of("?#"));
  const std::size_t at = host.rfind('@');
  if (at != std::string_view::npos) host.remove_prefix(at + 1);
  // A bare IPv6 address has several colons, and its last group is no port.
  const HostPort split = splitHostPort(host);
  if (split.fault == HostPortFault::none && split.port && isPortDigits(*split.port)) {
    host.remove_suffix(split.port->size() + 1);
  }
  return host;
}

}  // namespace

std::string extractDomain(std::string_view url) {
  const std::string cleaned = removeSchemes(toLower(url));
  return std::string(hostOfAuthority(splitAtSlash(cleaned).front()));
}

std::string cleanDnsURL(std::string_view url) {
  const std::size_t start = url.find_first_not_of(_ArgPrefix);
  url.remove_prefix(start == std::string_view::npos ? url.size() : start);
  const std::string lowered = toLower(url);
  if (lowered == "system") return lowered;
  // A server named with an explicit web scheme is a DNS-over-HTTPS server,
  // even when it carries a port.
  const bool webScheme = startsWithScheme(lowered);
  const std::string cleaned = removeSchemes(lowered);
  const std::vector<std::string_view> pieces = splitAtSlash(cleaned);
  if (!webScheme && pieces.front().find(':') != std::string_view::npos) return std::string(pieces.front());
  if (pieces.size() == 1) return "https://" + cleaned + "/dns-query";
  return "https://" + cleaned;
}

void handleArgs() {
  const std::vector<std::string>& args = arguments();
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& argument = args[i];
    if (!isOptionArgument(argument)) {
      _addrToResolve = extractDomain(argument);
    } else if (argument == "+4" || argument == "+6") {
      _ipv = argument[1] - '0';
    } else {
      _resolver = cleanDnsURL(argument);
    }
  }
}

void showHelp() {
  const std::vector<std::string>& args = arguments();
  const std::string name = baseName(args.empty() ? std::string_view() : std::string_view(args.front()));
  console::printf("\t%s v%s by %s\n\n", {PROGRAMNAME, VERSION, AUTHOR});
  console::printf("\tUSAGE: PROGRAMNAME +<IPv> +<RESOLVER> <ADDRESS TO RESOLVE>\n");
  console::printf("\tEXAMPLE 1: %s +6 +cloudflare-dns.com example.com\n", {name});
  console::printf("\tEXAMPLE 2: %s +1.1.1.1:53 https://example.com/\n", {name});
  exitProcess(0);
}

void init() {
  console::setHeader(false);
  console::println();
  const std::vector<std::string>& args = arguments();
  const std::size_t count = args.empty() ? 0 : args.size() - 1;
  if (count == 1 && isHelpWord(args[1])) showHelp();
  if (count == 1) {
    _addrToResolve = extractDomain(args[1]);
    return;
  }
  if (count == 2 || count == 3) {
    handleArgs();
    return;
  }
  showHelp();
}

void check(const Status& err) {
  if (err) return;
  console::println({"Critical error:", err.error()});
  exitProcess(1);
}

void main() {
  if (_resolver == "system") {
    const Result<std::string> first = chooseSystemResolver();
    if (!first) check(std::unexpected(wrap("can't get system resolvers", first.error())));
    _resolver = *first;
    console::printf("DNS:\t%s (system)\n\n", {_resolver});
  } else {
    console::printf("DNS:\t%s\n\n", {_resolver});
  }

  console::printf("URL:\t%s\n", {_addrToResolve});

  const Result<dnsResponse> _resp = dnsLookup();
  if (!_resp) check(std::unexpected(wrap("can't finish DNS lookup", _resp.error())));
  check(testResponse(*_resp));
  const std::string _ip = returnSingularIP(*_resp);
  if (_ip.empty()) check(fail("no IP found"));
  console::printf("IP:\t%s\n", {_ip});

  const Result<dnsResponseHTTPS> https = dnsLookupHTTPS();
  if (!https) check(std::unexpected(wrap("can't finish DNS lookup with HTTPS RRTYPE", https.error())));
  printHTTPSRecord(*https);

  console::println();

  const Result<whoisAnswer> answer = doWhois(_ip);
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
