#include "http/Redirects.h"

#include <algorithm>
#include <optional>

namespace quillfern::http {
namespace {

// A redirect answer's body is read and dropped up to this size, so that the
// connection can carry the next request; a longer one is cut off.
constexpr std::size_t kRedirectBodyLimit = 64 * 1024;

bool allowsScheme(const RedirectPolicy& policy, std::string_view scheme) {
  return std::ranges::find(policy.schemes, scheme) != policy.schemes.end();
}

bool isFollowed(const RedirectPolicy& policy, const FinalExchange& exchange) {
  if (!exchange.answer.redirect()) return false;
  if (policy.followsBrokenRedirects) return true;
  const Outcome::End end = exchange.outcome.end;
  return end == Outcome::End::complete || end == Outcome::End::stopped;
}

std::unexpected<Error> refuse(const RedirectHooks& hooks, RedirectFault fault, url::Url url,
                              std::string location = {}, std::string cause = {}) {
  return std::unexpected(hooks.refused(RedirectRefusal{
      .fault = fault, .url = std::move(url), .location = std::move(location), .cause = std::move(cause)}));
}

}  // namespace

Result<FinalExchange> followRedirects(Transport& transport, url::Url first, const RedirectPolicy& policy,
                                      const RedirectHooks& hooks) {
  url::Url target = std::move(first);
  std::optional<url::Url> from;
  for (int redirects = 0;; ++redirects) {
    if (!allowsScheme(policy, target.scheme)) return refuse(hooks, RedirectFault::schemeRefused, std::move(target));
    Result<Request> request = hooks.requestFor(target, from ? &*from : nullptr);
    if (!request) return std::unexpected(request.error());
    FinalExchange exchange{.url = std::move(target),
                           .request = std::move(*request),
                           .outcome = {},
                           .answer = AnswerReceiver(policy.maxBody, policy.follows)};
    exchange.outcome = transport.perform(exchange.request, exchange.answer);
    if (!isFollowed(policy, exchange)) return exchange;

    const bool pastLimit = redirects == policy.maxRedirects;
    if (pastLimit && !policy.limitNamesTarget) {
      return refuse(hooks, RedirectFault::tooManyRedirects, std::move(exchange.url));
    }
    const std::string& location = exchange.answer.location();
    Result<url::Url> next = url::resolve(exchange.url, location);
    if (!next) {
      return refuse(hooks, RedirectFault::badLocation, std::move(exchange.url), location, std::move(next.error().text));
    }
    if (pastLimit) return refuse(hooks, RedirectFault::tooManyRedirects, std::move(*next));
    from = std::move(exchange.url);
    target = std::move(*next);
  }
}

void AnswerReceiver::onHeader(int status, const std::vector<HeaderField>& fields) {
  status_ = status;
  if (const HeaderField* location = findField(fields, "Location")) location_ = location->value;
  redirect_ = follows_(status) && !location_.empty();
}

bool AnswerReceiver::onBody(std::string_view piece) {
  if (redirect_) {
    dropped_ += piece.size();
    return dropped_ <= kRedirectBodyLimit;
  }
  if (piece.size() > maxBody_ - body_.size()) {
    tooLarge_ = true;
    return false;
  }
  body_.append(piece);
  return true;
}

}  // namespace quillfern::http
