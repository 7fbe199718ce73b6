// The writing of JSON documents for readers outside the program: a streaming
// writer that keeps the nesting right, escapes every text as JSON asks
// (RFC 8259 section 7) and writes only ASCII, so that the document reads the
// same through any code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillfern::json {

class Writer {
 public:
  Writer();
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void startObject();
  void endObject();
  void startArray();
  void endArray();
  // A member's name; its value follows.
  void key(std::string_view name);
  // A text of any bytes: those that are not valid UTF-8 become U+FFFD;
  // characters outside ASCII and every control character (C0, DEL, C1) are
  // written as \u escapes.
  void text(std::string_view value);
  void boolean(bool value);
  void number(std::uint64_t value);
  void null();

  // A text member; left out when the text is empty (nothing is known).
  void member(std::string_view name, std::string_view value);
  // A list of texts; left out when the list is empty.
  void member(std::string_view name, const std::vector<std::string>& values);

  // The document so far.
  std::string document() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillfern::json
