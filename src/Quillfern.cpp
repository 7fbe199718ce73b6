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

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

namespace {

constexpr std::string_view kHelpWords[] = {"?", "-?", "-h", "-help", "--help"};

bool isHelpWord(std::string_view argument) {
  for (const std::string_view word : kHelpWords) {
    if (argument == word) return true;
  }
  return false;
}

bool isOptionArgument(std::string_view argument) {
  return argument.size() >= 2 && argument.substr(0, 1) == _ArgPrefix;
}

}  // namespace

std::string cleanDnsURL(std::string_view url) {
  const std::size_t start = url.find_first_not_of(_ArgPrefix);
  url.remove_prefix(start == std::string_view::npos ? url.size() : start);
  const std::string lowered = toLower(url);
  if (lowered == "system") return lowered;
  // A server named with an explicit web scheme is a DNS-over-HTTPS server,
  // even when it carries a port.
  const bool webScheme = startsWithWebScheme(lowered);
  const std::string cleaned = removeWebSchemes(lowered);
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

namespace {

using Clock = std::chrono::steady_clock;

// What the upstream wrote about a lookup, in its place before the lookup's
// result is used.
void writeDiagnostics(const Diagnostics& lines) {
  for (const std::string& line : lines) console::write(line);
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
  query.timeout = std::chrono::seconds(_timeout);
  query.skipVerify = _skipVerify;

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
  const std::string _ip = returnSingularIP(*_resp.result, _ipv);
  if (_ip.empty()) check(fail("no IP found"));
  console::printf("IP:\t%s\n", {_ip});

  const LookupResult<dnsResponseHTTPS> https = httpsLookup.take();
  writeDiagnostics(https.diagnostics);
  if (!https.result) check(std::unexpected(wrap("can't finish DNS lookup with HTTPS RRTYPE", https.result.error())));
  printHTTPSRecord(*https.result);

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
