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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/HostPort.h"
#include "base/IpAddress.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "base/TypedAddress.h"
#include "base/Url.h"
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
std::string _resolverArgument;
bool _json = false;

namespace {

// Every word that the command line knows, with what it asks for; a new
// option is one more row. No host name starts with "-", so any other text
// that does is an unknown option.
struct KnownWord {
  std::string_view word;
  ArgumentKind kind;
};
constexpr KnownWord kKnownWords[] = {
    {"?", ArgumentKind::help},
    {"-?", ArgumentKind::help},
    {"-h", ArgumentKind::help},
    {"-help", ArgumentKind::help},
    {"--help", ArgumentKind::help},
    {"--version", ArgumentKind::version},
    {"-V", ArgumentKind::version},
    {"+4", ArgumentKind::ipv4},
    {"+6", ArgumentKind::ipv6},
    // As dig writes them.
    {"-4", ArgumentKind::ipv4},
    {"-6", ArgumentKind::ipv6},
    {"--json", ArgumentKind::json},
    {"-j", ArgumentKind::json},
};

// An IP version, a resolver and the host; --json comes on top of them.
constexpr std::size_t kMaxArguments = 3;
// A command line that cannot be right: a script's mistake, which must not
// pass for a run that found nothing.
constexpr int kUsageStatus = 2;

bool isOptionArgument(std::string_view argument) {
  return argument.size() >= 2 && argument.substr(0, 1) == _ArgPrefix;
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

constexpr std::uint16_t kHttpsPort = 443;  // RFC 8484 section 3
constexpr std::uint16_t kTlsPort = 853;    // RFC 7858 section 3.1

// A DNS-over-TLS server's authority with its port: 853 unless written, an
// IPv6 address in brackets. A user part stays before the host, for the
// upstream client to refuse.
std::string withTlsPort(std::string_view authority) {
  const url::AuthorityParts parts = url::splitAuthority(authority);
  const HostPort split = splitHostPort(parts.hostPort);
  if (split.port) return std::string(authority);
  std::string withPort(authority.substr(0, authority.size() - parts.hostPort.size()));
  const std::optional<IpAddress> ip = parseIp(split.host);
  if (ip && !ip->isV4()) {
    withPort.append("[").append(split.host).append("]");
  } else {
    withPort.append(parts.hostPort);
  }
  return withPort.append(":").append(std::to_string(kTlsPort));
}

// A resolver written with a scheme: http and https are DNS over HTTPS, tls
// is DNS over TLS; any other scheme stays for the upstream DNS client to take
// (udp) or refuse.
std::string cleanResolverUrl(std::string_view text, std::size_t separator) {
  const std::string scheme = toLower(text.substr(0, separator));
  const std::string_view rest = text.substr(separator + 3);
  const std::size_t end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string authority = lowerHost(rest.substr(0, end));
  const std::string_view tail = rest.substr(end);
  if (scheme == "http" || scheme == "https") return "https://" + authority + dohPath(tail);
  if (scheme == "tls" && !authority.empty()) return "tls://" + withTlsPort(authority) + std::string(tail);
  return scheme + "://" + authority + std::string(tail);
}

// A plain DNS server's address: one with a colon (a port, an IPv6 address),
// or an IPv4 address alone.
bool isPlainAddress(std::string_view authority) {
  if (authority.find(':') != std::string_view::npos) return true;
  const std::optional<IpAddress> ip = parseIp(authority);
  return ip && ip->isV4();
}

// The resolver that a "HOST:PORT" or "[ADDRESS]:PORT" text names by its
// port: 443, the port of HTTPS, is DNS over HTTPS at /dns-query, without
// the port; 853 is DNS over TLS. None for any other port, which is plain DNS.
std::optional<std::string> resolverOfPort(std::string_view authority) {
  const url::AuthorityParts parts = url::splitAuthority(authority);
  const HostPort split = splitHostPort(parts.hostPort);
  if (split.fault != HostPortFault::none || !split.port) return std::nullopt;
  const std::expected<std::uint16_t, PortFault> port = parsePort(*split.port);
  if (port == kTlsPort) return std::string("tls://").append(authority);
  if (port != kHttpsPort) return std::nullopt;
  const std::size_t portColon = authority.size() - split.port->size() - 1;
  return std::string("https://").append(authority.substr(0, portColon)).append("/dns-query");
}

// A resolver argument without the prefix characters before it and the
// blanks around it.
std::string_view withoutPrefix(std::string_view argument) {
  argument = trimBlanks(argument);
  const std::size_t start = argument.find_first_not_of(_ArgPrefix);
  argument.remove_prefix(start == std::string_view::npos ? argument.size() : start);
  return trimBlanks(argument);
}

// A resolver argument that names its server by one label alone, which is
// seldom what was meant: "+v6" and "+ipv6" for "+6", "+5", "++".
bool isLoneLabel(std::string_view argument) {
  const std::string_view text = withoutPrefix(argument);
  return toLower(text) != "system" && text.find_first_of(".:/?#@[]") == std::string_view::npos;
}

std::string quotedList(const std::vector<std::string_view>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.append(i + 1 == texts.size() ? " and " : ", ");
    out.append(quote(texts[i]));
  }
  return out;
}

CommandLine usageError(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::usageError;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

std::string cleanDnsURL(std::string_view url) {
  url = withoutPrefix(url);
  if (toLower(url) == "system") return "system";
  if (const std::size_t separator = url.find("://"); separator != std::string_view::npos) {
    return cleanResolverUrl(url, separator);
  }
  const std::size_t end = std::min(url.find_first_of("/?#"), url.size());
  const std::string authority = toLower(url.substr(0, end));
  const std::string_view tail = url.substr(end);
  if (tail.empty()) {
    if (std::optional<std::string> byPort = resolverOfPort(authority)) return std::move(*byPort);
    if (isPlainAddress(authority)) return authority;
  }
  return "https://" + authority + dohPath(tail);
}

std::string shownResolver(std::string_view resolver) { return escapeControls(url::hidePassword(resolver)); }

ArgumentKind argumentKind(std::string_view argument) {
  argument = trimBlanks(argument);
  for (const KnownWord& known : kKnownWords) {
    if (argument == known.word) return known.kind;
  }
  if (argument.starts_with('-')) return ArgumentKind::unknownOption;
  if (isOptionArgument(argument)) return ArgumentKind::resolver;
  return ArgumentKind::host;
}

CommandLine readCommandLine(std::span<const std::string> arguments) {
  CommandLine line;
  if (arguments.empty()) {
    line.action = CommandLine::Action::help;
    return line;
  }
  const auto isJsonWord = [](const std::string& argument) { return argumentKind(argument) == ArgumentKind::json; };
  const auto words = std::count_if(arguments.begin(), arguments.end(), std::not_fn(isJsonWord));
  if (static_cast<std::size_t>(words) > kMaxArguments) return usageError({});
  std::vector<std::string_view> hosts;
  // The first word that ends the reading wins, as it would for a reader
  // that acted on each word in turn.
  for (const std::string& argument : arguments) {
    switch (argumentKind(argument)) {
      case ArgumentKind::help: line.action = CommandLine::Action::help; return line;
      case ArgumentKind::version: line.action = CommandLine::Action::version; return line;
      case ArgumentKind::unknownOption: return usageError(format("unknown option %q", {argument}));
      case ArgumentKind::ipv4: line.ipv = 4; break;
      case ArgumentKind::ipv6: line.ipv = 6; break;
      case ArgumentKind::json: line.json = true; break;
      case ArgumentKind::resolver:
        line.resolver = cleanDnsURL(argument);
        line.resolverArgument = isLoneLabel(argument) ? argument : std::string();
        break;
      case ArgumentKind::host: hosts.push_back(argument); break;
    }
  }
  // A text that names no host is not sent to DNS as the root's name.
  for (const std::string_view host : hosts) {
    if (extractDomain(host).empty()) return usageError(format("no host in %q", {host}));
  }
  // The help says what is missing.
  if (hosts.empty()) return usageError({});
  if (hosts.size() > 1) return usageError(format("one host per run; got %s", {quotedList(hosts)}));
  line.host = extractDomain(hosts.front());
  line.httpsPort = httpsServicePort(hosts.front());
  return line;
}

void handleArgs() {
  const std::vector<std::string>& args = arguments();
  const CommandLine line = readCommandLine(std::span<const std::string>(args).subspan(args.empty() ? 0 : 1));
  switch (line.action) {
    case CommandLine::Action::version: showVersion();
    case CommandLine::Action::help:
      console::println();
      showHelp(0);
    case CommandLine::Action::usageError:
      if (!line.problem.empty()) console::printf("quillfern: %s\n", {line.problem});
      console::println();
      showHelp(kUsageStatus);
    case CommandLine::Action::run: break;
  }
  if (!line.json) console::println();
  _json = line.json;
  if (line.ipv) _ipv = *line.ipv;
  if (line.resolver) _resolver = *line.resolver;
  _resolverArgument = line.resolverArgument;
  _addrToResolve = line.host;
  _httpsPort = line.httpsPort;
}

std::string helpText(std::string_view name) {
  return format("\t%s v%s by %s\n\n", {PROGRAMNAME, VERSION, AUTHOR}) +
         format("\tUSAGE: %s [+4|+6] [+RESOLVER] ADDRESS\n", {name}) +
         format("\tEXAMPLE 1: %s +6 +cloudflare-dns.com example.com\n", {name}) +
         format("\tEXAMPLE 2: %s +1.1.1.1:53 https://example.com/\n", {name}) +
         "\n"
         "\tADDRESS   the host: a name, an IP address or a URL\n"
         "\tRESOLVER  system            the system's first DNS server (the default)\n"
         "\t          ADDRESS[:PORT]    plain DNS, port 53 unless given; also udp://ADDRESS[:PORT]\n"
         "\t          HOST:PORT         plain DNS; HOST:443 is DNS over HTTPS, HOST:853 DNS over TLS\n"
         "\t          HOST[:PORT]/PATH  DNS over HTTPS; HOST alone asks https://HOST/dns-query\n"
         "\t          https://URL       DNS over HTTPS\n"
         "\t          tls://HOST[:PORT] DNS over TLS, port 853 unless given\n"
         "\t+4, -4    an IPv4 address (the default); +6, -6 an IPv6 address\n"
         "\t--version, -V  the version alone\n"
         "\t--json, -j     the result as one JSON document on standard output\n"
         "\n"
         "\tSee quillfern(1) for more.\n";
}

void showHelp(int status) {
  const std::vector<std::string>& args = arguments();
  console::write(helpText(baseName(args.empty() ? std::string_view() : std::string_view(args.front()))));
  exitProcess(status);
}

void showVersion() {
  console::printf("%s v%s\n", {PROGRAMNAME, VERSION});
  exitProcess(0);
}

void init() {
  console::setHeader(false);
  handleArgs();
}

void check(const Status& err) {
  if (err) return;
  // The cause may quote what the user typed: control characters in it are
  // shown as server text is, and what is escaped already stays as it is.
  console::println({"Critical error:", escapeControls(err.error().text)});
  exitProcess(1);
}

namespace {

using Clock = std::chrono::steady_clock;

// The stages that can fail, as a JSON document names them.
enum class Stage { resolver, address, https, rdap };
constexpr std::string_view kStageNames[] = {"resolver", "address", "https", "rdap"};

// What a run has found, one value per stage as it ends. The text report
// writes each value's lines at once; the JSON document is written from all
// of them at the end, or at the failure.
struct RunFindings {
  // The resolver as the DNS line shows it (no password), before its control
  // characters are escaped.
  std::string resolver;
  bool systemResolver = false;
  std::string host;
  std::optional<std::string> address;
  std::optional<httpsAdvert> https;
  std::optional<whoisAnswer> rdap;
  // What the upstream wrote about the lookups, where the text report writes
  // it in its place.
  std::vector<std::string> diagnostics;
};

struct Run {
  bool json = false;
  RunFindings found;
};

struct RunFailure {
  Stage stage;
  std::string message;
};

// The run's JSON document, with its line end.
std::string runDocument(const RunFindings& found, const std::optional<RunFailure>& failure) {
  json::Writer out;
  out.startObject();
  out.member("resolver", found.resolver);
  if (!found.resolver.empty()) {
    out.key("systemResolver");
    out.boolean(found.systemResolver);
  }
  out.member("host", found.host);
  if (found.address) out.member("address", *found.address);
  if (found.https) {
    out.key("https");
    writeHTTPSJson(out, *found.https);
  }
  if (found.rdap) {
    out.key("rdap");
    writeWhoisJson(out, found.rdap->source, found.rdap->record);
  }
  out.member("diagnostics", found.diagnostics);
  if (failure) {
    out.key("error");
    out.startObject();
    out.member("stage", kStageNames[static_cast<std::size_t>(failure->stage)]);
    out.member("message", failure->message);
    out.endObject();
  }
  out.endObject();
  return out.document() + "\n";
}

// Ends the run at a stage's error: the JSON document with what was found
// before it, then the critical-error line (check). Returns at once without
// an error.
void stopAt(const Run& run, Stage stage, const Status& err) {
  if (err) return;
  if (run.json) console::writeOutput(runDocument(run.found, RunFailure{stage, err.error().text}));
  check(err);
}

// What the upstream wrote about a lookup, in its place before the lookup's
// result is used; kept for the document in a run in JSON form.
void writeDiagnostics(Run& run, const Diagnostics& lines) {
  for (const std::string& line : lines) {
    if (!run.json) {
      console::write(line);
      continue;
    }
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    run.found.diagnostics.emplace_back(text);
  }
}

// The text report's lines of each stage.
void printResolverLine(const RunFindings& found) {
  if (found.systemResolver) {
    console::printf("DNS:\t%s (system)\n\n", {escapeControls(found.resolver)});
  } else {
    // What the user typed is shown as server text is: no password, and
    // no control character that could drive the terminal.
    console::printf("DNS:\t%s\n\n", {escapeControls(found.resolver)});
  }
}

void printAddressLine(const RunFindings& found) { console::printf("IP:\t%s\n", {*found.address}); }

// A DNS stage's failure: its phrase, then which argument the resolver was
// read from when that is worth saying (see _resolverArgument), then the cause.
Status lookupFailure(std::string_view phrase, const Error& cause, const LookupQuery& query,
                     std::string_view resolverArgument) {
  if (resolverArgument.empty()) return std::unexpected(wrap(phrase, cause));
  const std::string read = format("resolver %q read as %s", {resolverArgument, shownResolver(query.resolver)});
  return std::unexpected(wrap(phrase, wrap(read, cause)));
}

// The two DNS stages: the address that the name resolves to, with the IP
// line, and the HTTPS record's lines; the run ends at the first failure.
void lookUpAddress(Run& run, const LookupQuery& query, std::string_view resolverArgument) {
  const auto failed = [&](Stage stage, std::string_view phrase, const Error& cause) {
    stopAt(run, stage, lookupFailure(phrase, cause, query, resolverArgument));
  };
  const Result<std::shared_ptr<Upstream>> upstream = createLookupUpstream(query);
  if (!upstream) failed(Stage::address, "can't finish DNS lookup", upstream.error());
  // Both queries leave together.
  Task<LookupResult<dnsResponse>> addressLookup([query, shared = *upstream] { return dnsLookup(query, *shared); });
  Task<LookupResult<dnsResponseHTTPS>> httpsLookup(
      [query, shared = *upstream] { return dnsLookupHTTPS(query, *shared); });

  const LookupResult<dnsResponse> _resp = addressLookup.take();
  writeDiagnostics(run, _resp.diagnostics);
  if (!_resp.result) failed(Stage::address, "can't finish DNS lookup", _resp.result.error());
  stopAt(run, Stage::address, testResponse(*_resp.result));
  const std::string _ip = returnSingularIP(*_resp.result, query.ipv);
  if (_ip.empty()) {
    const Error why{noAddressReason(*_resp.result, query.ipv, query.name, url::hidePassword(query.resolver))};
    stopAt(run, Stage::address, std::unexpected(wrap("no IP found", why)));
  }
  run.found.address = _ip;
  if (!run.json) printAddressLine(run.found);

  const LookupResult<dnsResponseHTTPS> https = httpsLookup.take();
  writeDiagnostics(run, https.diagnostics);
  if (!https.result) failed(Stage::https, "can't finish DNS lookup with HTTPS RRTYPE", https.result.error());
  run.found.https = readHTTPSRecord(*https.result);
  if (!run.json) printHTTPSRecord(*run.found.https);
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

  Run run;
  run.json = _json;
  // Known from the command line: a document of a run that fails at once
  // names the host too.
  run.found.host = _addrToResolve;
  if (_resolver == "system") {
    const Result<std::string> first = chooseSystemResolver();
    if (!first) stopAt(run, Stage::resolver, std::unexpected(wrap("can't get system resolvers", first.error())));
    _resolver = *first;
    run.found.systemResolver = true;
    run.found.resolver = _resolver;
  } else {
    run.found.resolver = url::hidePassword(_resolver);
  }
  if (!run.json) printResolverLine(run.found);

  if (!run.json) console::printf("URL:\t%s\n", {escapeControls(_addrToResolve)});

  LookupQuery query;
  query.resolver = _resolver;
  query.name = _addrToResolve;
  query.ipv = _ipv;
  query.httpsPort = _httpsPort;
  query.timeout = std::chrono::seconds(_timeout);
  query.skipVerify = _skipVerify;

  // An address given as the host needs no DNS: it is the address asked
  // about, and without a name there is no HTTPS record.
  if (const std::optional<IpAddress> given = typedAddress(_addrToResolve)) {
    run.found.address = formatIp(*given);
    run.found.https = httpsAdvert{};
    if (!run.json) {
      printAddressLine(run.found);
      printHTTPSRecord(*run.found.https);
    }
  } else {
    lookUpAddress(run, query, _resolverArgument);
  }
  if (!run.json) console::println();
  const std::string _ip = *run.found.address;

  // The request's time limit counts from here, the wait for its early
  // connection included.
  whois.start = Clock::now();
  std::optional<EarlyConnection> early = whoisEarly.takeBefore(*whois.start + whois.timeout);
  Result<whoisAnswer> answer = doWhois(_ip, whois, early ? std::move(*early) : EarlyConnection{});
  if (!answer) stopAt(run, Stage::rdap, std::unexpected(wrap("can't finish whois request", answer.error())));
  run.found.rdap = std::move(*answer);
  const std::string& _whoSource = run.found.rdap->source;
  const whoisRecord& _who = run.found.rdap->record;
  if (run.json) {
    console::writeOutput(runDocument(run.found, std::nullopt));
  } else {
    printWhoisReport(_whoSource, _who);
  }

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
