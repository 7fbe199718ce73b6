// The one redirect loop of the program's HTTP exchanges: the registration
// lookup's GET (http/Client.h) and DNS over HTTPS (dns/UpstreamDoh.h). The
// loop sends, reads the Location and counts; which answers are followed,
// where a redirect may lead, how far, what each request carries and how a
// refused redirect reads are the caller's (RedirectPolicy, RedirectHooks).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"
#include "base/Url.h"
#include "http/Transport.h"

namespace quillfern::http {

// Keeps one answer as the transport receives it: its status, its first
// Location, and its body up to maxBody bytes (counted after gzip decoding, so
// that a small body cannot grow without bound); past that the exchange ends
// and tooLarge() says so. The body of an answer that is followed (`follows`
// names its status, and a Location is given) is read and dropped up to
// 64 KiB, so that the connection can carry the next request, and then cut off.
class AnswerReceiver final : public Receiver {
 public:
  AnswerReceiver(std::size_t maxBody, bool (*follows)(int status)) : maxBody_(maxBody), follows_(follows) {}

  void onHeader(int status, const std::vector<HeaderField>& fields) override;
  bool onBody(std::string_view piece) override;

  int status() const { return status_; }
  const std::string& location() const { return location_; }
  // A redirect to follow; its body is not kept.
  bool redirect() const { return redirect_; }
  bool tooLarge() const { return tooLarge_; }
  const std::string& body() const { return body_; }
  std::string takeBody() { return std::move(body_); }

 private:
  std::size_t maxBody_;
  bool (*follows_)(int status);
  int status_ = 0;
  std::string location_;
  bool redirect_ = false;
  std::size_t dropped_ = 0;
  std::string body_;
  bool tooLarge_ = false;
};

// What a caller follows. The registration lookup is an ordinary web client:
// RDAP servers send it on with redirects (RFC 7480 section 5.2), which it
// follows by the rules of RFC 9110. DNS over HTTPS (RFC 8484) carries queries
// that must stay on https, and names only the server that it was given.
// Where the two differ, a field says so.
struct RedirectPolicy {
  // The statuses that are followed when the answer gives a Location.
  bool (*follows)(int status) = nullptr;
  // The schemes that a request may use, the first one's included; a URL with
  // any other is refused (RedirectFault::schemeRefused).
  std::span<const std::string_view> schemes;
  // The most redirects followed; an answer after them that redirects again
  // is refused (RedirectFault::tooManyRedirects).
  int maxRedirects = 0;
  // Whether the refusal past the limit names where the redirect leads. A web
  // client refuses the request that it would make next and names its URL, so
  // it reads the Location first, and one that is no URL is refused as such.
  // DNS over HTTPS names only its server, so it stops at the redirect past the
  // limit wherever that leads.
  bool limitNamesTarget = false;
  // Whether a redirect is followed when its body broke off (a broken
  // connection, the time limit). A web client acts on the status and the
  // Location alone, the body being a note for people (RFC 9110 section
  // 15.4). DNS over HTTPS ends the query on any exchange that failed,
  // redirect or not, with the transport's cause, so that a time-out is
  // reported as the query's.
  bool followsBrokenRedirects = false;
  // The most body bytes kept of the final answer (see AnswerReceiver).
  std::size_t maxBody = 0;
};

// Why a chain of redirects ended without a final answer.
enum class RedirectFault {
  // A URL's scheme is not one of RedirectPolicy::schemes.
  schemeRefused,
  // A Location that is no URL.
  badLocation,
  // A redirect past RedirectPolicy::maxRedirects.
  tooManyRedirects,
};

struct RedirectRefusal {
  RedirectFault fault = RedirectFault::badLocation;
  // The URL that the fault is about: for schemeRefused the refused one; for
  // badLocation the request's whose answer gave the Location; for
  // tooManyRedirects where the redirect leads when the policy names it, else
  // the request's whose answer redirected.
  url::Url url;
  // The Location as the server gave it (badLocation).
  std::string location;
  // The URL parser's text (badLocation).
  std::string cause;
};

// What the caller does at each step.
struct RedirectHooks {
  // The request to `target`, whose scheme the policy allows: its fields,
  // addresses, proxy and time limits. `from` is the URL of the request whose
  // answer led there, null for the first. An error ends the exchange before
  // anything is sent and is returned as it is.
  std::function<Result<Request>(const url::Url& target, const url::Url* from)> requestFor;
  // The error of a refused redirect, in the caller's words.
  std::function<Error(const RedirectRefusal& refusal)> refused;
};

// The last exchange of a chain: an answer that is not followed, whether it
// came whole or not, or an exchange that failed before its header.
struct FinalExchange {
  // The URL of the last request.
  url::Url url;
  // The last request as it was sent.
  Request request;
  Outcome outcome;
  AnswerReceiver answer;
};

// Sends a request to `first` over `transport` and follows its redirects as
// the policy says, each Location resolved against the URL of the request that
// got it (RFC 3986 section 5). Fails with the hooks' errors: a request that
// could not be made, or a redirect that is refused.
Result<FinalExchange> followRedirects(Transport& transport, url::Url first, const RedirectPolicy& policy,
                                      const RedirectHooks& hooks);

}  // namespace quillfern::http
