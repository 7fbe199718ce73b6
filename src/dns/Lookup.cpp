// The exchange half of the two lookups: the system resolver choice, the query
// for the name, one exchange through the run's upstream, and the hand-over of
// the response to the projection.
#include "dns/Lookup.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "base/Url.h"
#include "dns/Answers.h"
#include "dns/Message.h"
#include "dns/Projection.h"
#include "base/Idna.h"
#include "platform/SystemResolvers.h"

namespace quillfern {
namespace {

constexpr std::uint16_t kDefaultDnsPort = 53;

// A fresh options record for each lookup.
UpstreamOptions upstreamOptions(const LookupQuery& query) {
  UpstreamOptions options;
  options.timeout = query.timeout;
  options.insecureSkipVerify = query.skipVerify;
  options.httpVersions = {"h2", "http/1.1"};
  return options;
}

// The name, fully qualified, in the ASCII form that DNS carries.
Result<std::string> queryName(const std::string& given) {
  const std::string name = dns::isFqdn(given) ? given : given + ".";
  Result<std::string> ascii = toAsciiName(name);
  if (!ascii) return std::unexpected(wrap("the name has no ASCII form", ascii.error()));
  return ascii;
}

dns::Message buildQuery(std::string name, std::uint16_t type) {
  dns::Message query;
  query.header.id = dns::nextId();
  query.header.recursionDesired = true;
  query.question.push_back(dns::Question{std::move(name), type, dns::kClassIN});
  return query;
}

Error cantResolve(const std::string& name, const Error& cause) {
  return wrap(format("can't resolve '%s'", {name}), cause);
}

// One lookup of `name`: exchange one query, project the response.
template <class Record, class Project>
LookupResult<Record> lookUp(const std::string& name, Upstream& upstream, std::uint16_t type, Project project) {
  LookupResult<Record> outcome{fail("no answer"), {}};
  Result<std::string> ascii = queryName(name);
  if (!ascii) {
    outcome.result = std::unexpected(cantResolve(name, ascii.error()));
    return outcome;
  }
  const dns::Message query = buildQuery(std::move(*ascii), type);
  const Result<dns::Message> response = upstream.exchange(query, outcome.diagnostics);
  if (!response) {
    outcome.result = std::unexpected(cantResolve(name, response.error()));
    return outcome;
  }
  outcome.result = project(*response);
  return outcome;
}

LookupResult<dnsResponseHTTPS> lookUpHTTPS(const std::string& name, Upstream& upstream) {
  return lookUp<dnsResponseHTTPS>(name, upstream, dns::kTypeHTTPS,
                                  [](const dns::Message& m) { return projectResponseHTTPS(m); });
}

// RFC 9460 section 9.1: the HTTPS record of a port other than the default
// one is owned by "_PORT._https." before the host's name.
std::string httpsServiceName(const LookupQuery& query) {
  if (!query.httpsPort) return query.name;
  return format("_%d._https.%s", {*query.httpsPort, query.name});
}

// RFC 9460 section 2.4.2 lets aliases chain; a longer chain is taken for a
// fault of the zones, so that it costs a bounded number of queries.
constexpr std::size_t kMaxAliases = 8;

bool hasAsked(const std::vector<std::string>& asked, std::string_view name) {
  return std::any_of(asked.begin(), asked.end(), [&](const std::string& a) { return dns::namesEqual(a, name); });
}

}  // namespace

Result<std::string> chooseSystemResolver() {
  const Result<std::vector<ResolverAddress>> list = systemResolvers(kDefaultDnsPort);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return fail("system resolvers: no servers");
  return resolverText(list->front());
}

Result<std::shared_ptr<Upstream>> createLookupUpstream(const LookupQuery& query) {
  Result<std::unique_ptr<Upstream>> created = createUpstream(query.resolver, upstreamOptions(query));
  if (!created) return std::unexpected(wrap("can't create an upstream", created.error()));
  // Closing sends nothing; its result does not matter.
  return std::shared_ptr<Upstream>(created->release(), [](Upstream* upstream) {
    (void)upstream->close();
    delete upstream;
  });
}

LookupResult<dnsResponse> dnsLookup(const LookupQuery& query, Upstream& upstream) {
  const std::uint16_t type = query.ipv == 6 ? dns::kTypeAAAA : dns::kTypeA;
  return lookUp<dnsResponse>(query.name, upstream, type, [](const dns::Message& m) { return projectResponse(m); });
}

LookupResult<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query, Upstream& upstream) {
  LookupResult<dnsResponseHTTPS> outcome{fail("no answer"), {}};
  std::vector<std::string> asked{httpsServiceName(query)};
  for (;;) {
    LookupResult<dnsResponseHTTPS> answer = lookUpHTTPS(asked.back(), upstream);
    outcome.diagnostics.insert(outcome.diagnostics.end(), answer.diagnostics.begin(), answer.diagnostics.end());
    // The first query's failure is the lookup's; a follow-up that gets no
    // answer leaves the default lines.
    if (!answer.result) {
      outcome.result = asked.size() == 1 ? std::move(answer.result) : dnsResponseHTTPS{};
      return outcome;
    }
    // A server that could not answer fails the lookup, at any query.
    if (const Status code = testResponseCodeHTTPS(*answer.result, url::hidePassword(query.resolver)); !code) {
      outcome.result = std::unexpected(code.error());
      return outcome;
    }
    const std::optional<std::string> target = aliasTarget(*answer.result);
    if (!target) {
      outcome.result = std::move(answer.result);
      return outcome;
    }
    // "." says that the service is not available (RFC 9460 section 2.5.1);
    // a loop or a chain too long ends the same way.
    if (*target == "." || asked.size() > kMaxAliases || hasAsked(asked, *target)) {
      outcome.result = dnsResponseHTTPS{};
      return outcome;
    }
    asked.push_back(*target);
  }
}

}  // namespace quillfern
