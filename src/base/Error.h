// Errors are values: an operation returns std::expected<T, Error>, and a layer
// that cannot go on wraps the cause once with its own phrase ("phrase: cause").
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quillfern {

struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// Success or an error, for operations without a result.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

// "phrase: cause"
inline Error wrap(std::string_view phrase, const Error& cause) {
  std::string text;
  text.reserve(phrase.size() + 2 + cause.text.size());
  text.append(phrase).append(": ").append(cause.text);
  return Error{std::move(text)};
}

}  // namespace quillfern
