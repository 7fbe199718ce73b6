// The exchange half of the two lookups: the system resolver choice, the query
// for the name, one exchange through a fresh upstream, and the hand-over of the
// response to the projection.
#include "dns/Lookup.h"

#include <chrono>
#include <memory>

#include "base/Text.h"
#include "dns/Answers.h"
#include "dns/Message.h"
#include "dns/Projection.h"
#include "dns/Upstream.h"
#include "platform/Idna.h"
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

// One lookup: create the upstream, exchange one query, project the response.
// The upstream is closed on every way out once it exists; its result does
// not matter.
template <class Record, class Project>
Result<Record> lookUp(const LookupQuery& lookup, std::uint16_t type, Project project) {
  Result<std::unique_ptr<Upstream>> created = createUpstream(lookup.resolver, upstreamOptions(lookup));
  if (!created) return std::unexpected(wrap("can't create an upstream", created.error()));
  const std::unique_ptr<Upstream> upstream = std::move(*created);
  struct Closer {
    Upstream& upstream;
    ~Closer() { (void)upstream.close(); }
  } closer{*upstream};

  Result<std::string> name = queryName(lookup.name);
  if (!name) return std::unexpected(cantResolve(lookup.name, name.error()));
  const dns::Message query = buildQuery(std::move(*name), type);
  const Result<dns::Message> response = upstream->exchange(query);
  if (!response) return std::unexpected(cantResolve(lookup.name, response.error()));
  return project(*response);
}

}  // namespace

Result<std::string> chooseSystemResolver() {
  const Result<std::vector<ResolverAddress>> list = systemResolvers(kDefaultDnsPort);
  if (!list) return std::unexpected(list.error());
  if (list->empty()) return fail("system resolvers: no servers");
  return resolverText(list->front());
}

Result<dnsResponse> dnsLookup(const LookupQuery& query) {
  const std::uint16_t type = query.ipv == 6 ? dns::kTypeAAAA : dns::kTypeA;
  return lookUp<dnsResponse>(query, type, [](const dns::Message& m) { return projectResponse(m); });
}

Result<dnsResponseHTTPS> dnsLookupHTTPS(const LookupQuery& query) {
  Result<dnsResponseHTTPS> response =
      lookUp<dnsResponseHTTPS>(query, dns::kTypeHTTPS, [](const dns::Message& m) { return projectResponseHTTPS(m); });
  if (!response) return response;
  if (const Status code = testResponseCodeHTTPS(*response, query.resolver); !code) return std::unexpected(code.error());
  return response;
}

}  // namespace quillfern
