#include "base/JsonWriter.h"

#include <rapidjson/writer.h>

#include "base/Text.h"

namespace quillfern::json {
namespace {

// RapidJSON's output stream. DEL (0x7F) is ASCII to RapidJSON, so it would
// stand raw in a text; it is a control character to a terminal, and is
// written as its escape. Outside a text the document holds no DEL.
struct Output {
  using Ch = char;
  std::string text;
  void Put(char c) {
    if (c == '\x7f') {
      text.append("\\u007F");
    } else {
      text.push_back(c);
    }
  }
  void Flush() {}
};

// RapidJSON's writer calls these as free functions, found by argument-
// dependent lookup; its own generic ones are declared after its first use.
void PutReserve(Output& /*out*/, std::size_t /*count*/) {}
void PutUnsafe(Output& out, char c) { out.Put(c); }

}  // namespace

// UTF-8 in, ASCII out: RapidJSON escapes the C0 control characters, the
// quote, the backslash and every character above U+007F (the C1 controls
// among them); Output escapes DEL.
struct Writer::State {
  Output output;
  rapidjson::Writer<Output, rapidjson::UTF8<>, rapidjson::ASCII<>> writer{output};
};

Writer::Writer() : state_(std::make_unique<State>()) {}
Writer::~Writer() = default;

void Writer::startObject() { state_->writer.StartObject(); }
void Writer::endObject() { state_->writer.EndObject(); }
void Writer::startArray() { state_->writer.StartArray(); }
void Writer::endArray() { state_->writer.EndArray(); }

void Writer::key(std::string_view name) {
  const std::string valid = toValidUtf8(name);
  state_->writer.Key(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void Writer::text(std::string_view value) {
  // The ASCII target fails on invalid UTF-8 rather than pass it on, so the
  // text is made valid first.
  const std::string valid = toValidUtf8(value);
  state_->writer.String(valid.data(), static_cast<rapidjson::SizeType>(valid.size()));
}

void Writer::boolean(bool value) { state_->writer.Bool(value); }
void Writer::number(std::uint64_t value) { state_->writer.Uint64(value); }
void Writer::null() { state_->writer.Null(); }

void Writer::member(std::string_view name, std::string_view value) {
  if (value.empty()) return;
  key(name);
  text(value);
}

void Writer::member(std::string_view name, const std::vector<std::string>& values) {
  if (values.empty()) return;
  key(name);
  startArray();
  for (const std::string& value : values) text(value);
  endArray();
}

std::string Writer::document() const { return state_->output.text; }

}  // namespace quillfern::json
