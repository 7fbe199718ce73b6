#include "base/Json.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/Ascii.h"
#include "base/Text.h"

namespace quillfern {
namespace {

bool hasChildren(const jsonValue& v) {
  if (const auto* list = std::get_if<jsonValue::List>(&v.value)) return !list->empty();
  if (const auto* map = std::get_if<jsonValue::Map>(&v.value)) return !map->empty();
  return false;
}

// Moves the children of v that have children of their own into `into` and
// leaves v without children.
void takeChildren(jsonValue& v, std::vector<jsonValue>& into) {
  if (auto* list = std::get_if<jsonValue::List>(&v.value)) {
    for (jsonValue& child : *list) {
      if (hasChildren(child)) into.push_back(std::move(child));
    }
    list->clear();
  } else if (auto* map = std::get_if<jsonValue::Map>(&v.value)) {
    for (auto& entry : *map) {
      if (hasChildren(entry.second)) into.push_back(std::move(entry.second));
    }
    map->clear();
  }
}

std::string shortestDecimal(double number) {
  if (std::isinf(number)) return number > 0 ? "+Inf" : "-Inf";
  if (std::isnan(number)) return "NaN";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

}  // namespace

jsonValue::jsonValue(const jsonValue& other) {
  std::vector<std::pair<const jsonValue*, jsonValue*>> work{{&other, this}};
  while (!work.empty()) {
    const auto [from, to] = work.back();
    work.pop_back();
    if (const auto* list = std::get_if<List>(&from->value)) {
      List& copy = to->value.emplace<List>(list->size());
      for (std::size_t i = 0; i < list->size(); ++i) work.emplace_back(&(*list)[i], &copy[i]);
    } else if (const auto* map = std::get_if<Map>(&from->value)) {
      Map& copy = to->value.emplace<Map>();
      copy.reserve(map->size());
      for (const auto& entry : *map) copy.emplace_back(entry.first, jsonValue());
      for (std::size_t i = 0; i < map->size(); ++i) work.emplace_back(&(*map)[i].second, &copy[i].second);
    } else {
      to->value = from->value;
    }
  }
}

jsonValue& jsonValue::operator=(const jsonValue& other) {
  jsonValue copy(other);
  value.swap(copy.value);
  return *this;
}

// Taking the other value first keeps `v = std::move(child of v)` safe.
jsonValue& jsonValue::operator=(jsonValue&& other) noexcept {
  jsonValue taken(std::move(other));
  value.swap(taken.value);
  return *this;
}

jsonValue::~jsonValue() {
  if (!hasChildren(*this)) return;
  std::vector<jsonValue> pending;
  takeChildren(*this, pending);
  while (!pending.empty()) {
    jsonValue last = std::move(pending.back());
    pending.pop_back();
    takeChildren(last, pending);
  }
}

bool operator==(const jsonValue& a, const jsonValue& b) {
  std::vector<std::pair<const jsonValue*, const jsonValue*>> work{{&a, &b}};
  while (!work.empty()) {
    const auto [x, y] = work.back();
    work.pop_back();
    if (x->value.index() != y->value.index()) return false;
    if (const auto* list = std::get_if<jsonValue::List>(&x->value)) {
      const auto& other = std::get<jsonValue::List>(y->value);
      if (list->size() != other.size()) return false;
      for (std::size_t i = 0; i < list->size(); ++i) work.emplace_back(&(*list)[i], &other[i]);
    } else if (const auto* map = std::get_if<jsonValue::Map>(&x->value)) {
      const auto& other = std::get<jsonValue::Map>(y->value);
      if (map->size() != other.size()) return false;
      for (std::size_t i = 0; i < map->size(); ++i) {
        if ((*map)[i].first != other[i].first) return false;
        work.emplace_back(&(*map)[i].second, &other[i].second);
      }
    } else if (x->value != y->value) {
      return false;
    }
  }
  return true;
}

std::string displayText(const jsonValue& root) {
  // Work items in reverse order of output: a value, or a piece of fixed text
  // (escaped when it is a map key from outside).
  struct Item {
    const jsonValue* value;
    std::string_view piece;
    bool escape;
  };
  std::string out;
  std::vector<Item> work{{&root, {}, false}};
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    if (item.value == nullptr) {
      out += item.escape ? escapeControls(item.piece) : std::string(item.piece);
      continue;
    }
    const auto& v = item.value->value;
    if (const auto* text = std::get_if<std::string>(&v)) {
      out += escapeControls(*text);
    } else if (const auto* number = std::get_if<double>(&v)) {
      out += shortestDecimal(*number);
    } else if (const auto* flag = std::get_if<bool>(&v)) {
      out += *flag ? "true" : "false";
    } else if (const auto* list = std::get_if<jsonValue::List>(&v)) {
      out += '[';
      work.push_back({nullptr, "]", false});
      for (std::size_t i = list->size(); i-- > 0;) {
        work.push_back({&(*list)[i], {}, false});
        if (i > 0) work.push_back({nullptr, " ", false});
      }
    } else if (const auto* map = std::get_if<jsonValue::Map>(&v)) {
      out += "map[";
      work.push_back({nullptr, "]", false});
      for (std::size_t i = map->size(); i-- > 0;) {
        work.push_back({&(*map)[i].second, {}, false});
        work.push_back({nullptr, ":", false});
        work.push_back({nullptr, (*map)[i].first, true});
        if (i > 0) work.push_back({nullptr, " ", false});
      }
    } else {
      out += "<nil>";
    }
  }
  return out;
}

namespace json {
namespace {

// Parsing is iterative, so that nesting depth costs heap, not call stack, and
// numbers come as text, so that their size never fails the reading.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// RapidJSON's sizes are 32-bit.
constexpr std::size_t kMaxInput = std::numeric_limits<rapidjson::SizeType>::max() - 1;

bool isNumberByte(char c) { return ascii::isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The input as RapidJSON reads it: by length, with three adjustments that keep
// every offset unchanged, so that errors point at the input's own bytes.
// - A NUL byte is shown as 0x01, which is just as invalid everywhere in JSON,
//   since RapidJSON takes NUL for the end of the input.
// - Outside strings, a run of digits is shown as its first digit (the first
//   two after a leading zero, which keeps "01" an error); the rest is skipped.
//   RapidJSON refuses numbers beyond the range of a double, while JSON has no
//   such limit; the binder converts the number's real text itself.
// - A \u escape of a UTF-16 surrogate without its partner is shown as \uFFFD,
//   the character it decodes to, rather than failing the whole text.
class Source {
 public:
  using Ch = char;

  explicit Source(std::string_view text) : data_(text.data()), size_(text.size()) {}

  Ch Peek() const {
    if (pos_ >= size_) return '\0';
    if (replacing_ && pos_ >= replacedAt_ && pos_ < replacedAt_ + 4) return "FFFD"[pos_ - replacedAt_];
    const char c = data_[pos_];
    return c == '\0' ? '\x01' : c;
  }

  Ch Take() {
    const Ch shown = Peek();
    if (pos_ < size_) follow(data_[pos_]);
    return shown;
  }

  std::size_t Tell() const { return pos_; }

  // The text of the number that ends at the current position.
  std::string_view numberBefore() const {
    std::size_t start = pos_;
    while (start > 0 && isNumberByte(data_[start - 1])) --start;
    return {data_ + start, pos_ - start};
  }

  // Writing is for in-place parsing, which the reader never asks for.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  void follow(char byte) {
    const std::size_t at = pos_++;
    if (inString_) {
      followString(byte, at);
      return;
    }
    if (byte == '"') {
      inString_ = true;
      digits_ = 0;
      return;
    }
    if (!ascii::isDigit(byte)) {
      digits_ = 0;
      return;
    }
    ++digits_;
    if (digits_ == 1) leadingZero_ = byte == '0';
    if (digits_ == 1 && leadingZero_) return;
    while (pos_ < size_ && ascii::isDigit(data_[pos_])) ++pos_;
  }

  void followString(char byte, std::size_t at) {
    if (escaped_) {
      escaped_ = false;
      if (byte == 'u') checkSurrogate(at - 1);
      return;
    }
    if (byte == '\\') {
      escaped_ = true;
    } else if (byte == '"') {
      inString_ = false;
    }
  }

  // Four hexadecimal digits at `at`, or -1.
  long hex4(std::size_t at) const {
    if (at + 4 > size_) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const int digit = ascii::hexValue(data_[i]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  // RFC 8259 section 7: a character outside the BMP is escaped as a UTF-16
  // surrogate pair; a lone half stands for no character.
  void checkSurrogate(std::size_t backslash) {
    const long unit = hex4(backslash + 2);
    if (unit < 0xD800 || unit > 0xDFFF) return;
    if (unit >= 0xDC00) {
      if (backslash != pairedLow_) replaceAt(backslash + 2);
      return;
    }
    const std::size_t next = backslash + 6;
    const bool escapeFollows = next + 1 < size_ && data_[next] == '\\' && data_[next + 1] == 'u';
    const long low = escapeFollows ? hex4(next + 2) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      pairedLow_ = next;
      return;
    }
    replaceAt(backslash + 2);
  }

  void replaceAt(std::size_t at) {
    replacing_ = true;
    replacedAt_ = at;
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool inString_ = false;
  bool escaped_ = false;
  std::size_t digits_ = 0;
  bool leadingZero_ = false;
  bool replacing_ = false;
  std::size_t replacedAt_ = 0;
  std::size_t pairedLow_ = std::numeric_limits<std::size_t>::max();
};

// The character at `at`, quoted: 'x', '\n', '\x00', 'ü', or '\xff' for a byte
// that starts no UTF-8 character.
std::string quotedCharacter(std::string_view text, std::size_t at) {
  const DecodedRune d = decodeRune(text.substr(at));
  if (d.valid) return quoteRune(d.rune);
  constexpr char kHex[] = "0123456789abcdef";
  const auto byte = static_cast<unsigned char>(text[at]);
  return std::string("'\\x") + kHex[byte >> 4] + kHex[byte & 0xF] + "'";
}

std::string invalidCharacter(std::string_view text, std::size_t at, std::string_view context) {
  return format("invalid character %s %s", {quotedCharacter(text, at), context});
}

constexpr std::string_view kUnexpectedEnd = "unexpected end of JSON input";

// A value start that failed: inside a literal, after a minus sign, or at the
// first byte.
std::string invalidValue(std::string_view text, std::size_t at) {
  static constexpr std::string_view kLiterals[] = {"null", "true", "false"};
  for (const std::string_view literal : kLiterals) {
    for (std::size_t k = 1; k < literal.size(); ++k) {
      if (at >= k && text.substr(at - k, k) == literal.substr(0, k)) {
        return invalidCharacter(text, at, format("in literal %s (expecting %s)", {literal, quoteRune(literal[k])}));
      }
    }
  }
  if (at > 0 && text[at - 1] == '-') return invalidCharacter(text, at, "in numeric literal");
  return invalidCharacter(text, at, "looking for beginning of value");
}

// RapidJSON reports an escape error at the backslash; the fault is later.
std::string invalidEscape(std::string_view text, std::size_t backslash, rapidjson::ParseErrorCode code) {
  if (code == rapidjson::kParseErrorStringEscapeInvalid) {
    if (backslash + 1 >= text.size()) return std::string(kUnexpectedEnd);
    return invalidCharacter(text, backslash + 1, "in string escape code");
  }
  for (std::size_t i = backslash + 2; i < backslash + 6; ++i) {
    if (i >= text.size()) return std::string(kUnexpectedEnd);
    if (ascii::hexValue(text[i]) < 0) return invalidCharacter(text, i, "in \\u hexadecimal character escape");
  }
  return invalidCharacter(text, backslash, "in string escape code");
}

std::string syntaxError(std::string_view text, rapidjson::ParseErrorCode code, std::size_t at) {
  using namespace rapidjson;
  const bool atBackslash = at < text.size() && text[at] == '\\';
  if (atBackslash && (code == kParseErrorStringEscapeInvalid || code == kParseErrorStringUnicodeEscapeInvalidHex ||
                      code == kParseErrorStringUnicodeSurrogateInvalid)) {
    return invalidEscape(text, at, code);
  }
  if (at >= text.size()) return std::string(kUnexpectedEnd);
  switch (code) {
    case kParseErrorDocumentEmpty:
    case kParseErrorValueInvalid: return invalidValue(text, at);
    case kParseErrorDocumentRootNotSingular: return invalidCharacter(text, at, "after top-level value");
    case kParseErrorObjectMissName: return invalidCharacter(text, at, "looking for beginning of object key string");
    case kParseErrorObjectMissColon: return invalidCharacter(text, at, "after object key");
    case kParseErrorObjectMissCommaOrCurlyBracket: return invalidCharacter(text, at, "after object key:value pair");
    case kParseErrorArrayMissCommaOrSquareBracket: return invalidCharacter(text, at, "after array element");
    case kParseErrorStringEscapeInvalid:
    case kParseErrorStringMissQuotationMark: return invalidCharacter(text, at, "in string literal");
    case kParseErrorNumberMissFraction: return invalidCharacter(text, at, "after decimal point in numeric literal");
    case kParseErrorNumberMissExponent: return invalidCharacter(text, at, "in exponent of numeric literal");
    default: return invalidCharacter(text, at, "looking for beginning of value");
  }
}

// A JSON number's text as a double, for any number of digits: the first 800
// significant digits decide (more than any double needs), later non-zero
// digits only as a sticky last digit for the rounding. Beyond the range of a
// double the result is an infinity or zero.
double numberValue(std::string_view text) {
  constexpr std::size_t kKeep = 800;
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  std::string digits;
  std::int64_t exponent = 0;
  bool sticky = false;
  const auto addDigit = [&](char c, bool fraction) {
    if (digits.empty() && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (digits.size() < kKeep) {
      digits.push_back(c);
      if (fraction) --exponent;
      return;
    }
    sticky = sticky || c != '0';
    if (!fraction) ++exponent;
  };
  for (; i < text.size() && ascii::isDigit(text[i]); ++i) addDigit(text[i], false);
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && ascii::isDigit(text[i]); ++i) addDigit(text[i], true);
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool negativeExponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    std::int64_t e = 0;
    for (; i < text.size() && ascii::isDigit(text[i]); ++i) e = std::min(e * 10 + (text[i] - '0'), kExponentCap);
    exponent += negativeExponent ? -e : e;
  }
  const double zero = negative ? -0.0 : 0.0;
  const double infinity = negative ? -HUGE_VAL : HUGE_VAL;
  if (digits.empty()) return zero;
  if (sticky) {
    digits.push_back('1');
    --exponent;
  }
  const std::int64_t magnitude = static_cast<std::int64_t>(digits.size()) + exponent - 1;
  if (magnitude > 400) return infinity;
  if (magnitude < -400) return zero;
  digits += 'e';
  digits += std::to_string(exponent);
  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range) return magnitude > 0 ? infinity : zero;
  return negative ? -value : value;
}

std::string typeName(const Field& field) {
  switch (field.kind) {
    case Kind::Bool: return "bool";
    case Kind::Text: return "string";
    case Kind::Uint16: return "uint16";
    case Kind::Texts: return "[]string";
    case Kind::Records: return "[]" + std::string(field.table->name);
    case Kind::Values: return "[]jsonValue";
    case Kind::Record: return std::string(field.table->name);
  }
  return {};
}

const Field* matchField(const RecordTable& table, std::string_view key) {
  for (const Field& field : table.fields) {
    if (field.name == key) return &field;
  }
  for (const Field& field : table.fields) {
    if (equalFold(field.name, key)) return &field;
  }
  return nullptr;
}

// Binds the SAX events of one well-formed text to a record or a value. Its
// state lives in heap stacks: one frame per open container that is being
// stored, and only a counter for containers that are skipped.
class Binder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Binder> {
 public:
  Binder(const Source& source, const RecordTable& table, void* record)
      : source_(source), rootTable_(&table), rootRecord_(record) {}
  Binder(const Source& source, jsonValue& value) : source_(source), rootValue_(&value) {}

  const std::string& misfit() const { return misfit_; }

  bool Null() {
    if (skipDepth_ > 0) return true;
    const Destination d = destination();
    if (d.into == Into::Value) *d.value = jsonValue();
    if (d.into == Into::Field && d.field->list != nullptr) d.field->list->drop(d.at);
    if (d.into == Into::Element) d.field->list->append(d.at);
    // A null in a list of texts (Into::TextItem) stands for no text.
    return true;
  }

  bool Bool(bool flag) {
    if (skipDepth_ > 0) return true;
    const Destination d = destination();
    if (d.into == Into::Value) {
      d.value->value = flag;
    } else if (d.into == Into::Field && d.field->kind == Kind::Bool) {
      *static_cast<bool*>(d.at) = flag;
    } else {
      noteMisfit(d, "bool");
    }
    return true;
  }

  bool RawNumber(const char*, rapidjson::SizeType, bool) {
    if (skipDepth_ > 0) return true;
    const Destination d = destination();
    const std::string_view number = source_.numberBefore();
    if (d.into == Into::Value) {
      d.value->value = numberValue(number);
    } else if (d.into == Into::Field && d.field->kind == Kind::Uint16) {
      storeUint16(d, number);
    } else {
      noteMisfit(d, "number");
    }
    return true;
  }

  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    const Destination d = destination();
    if (d.into == Into::Value) {
      d.value->value = toValidUtf8({text, length});
    } else if (d.into == Into::Field && d.field->kind == Kind::Text) {
      *static_cast<std::string*>(d.at) = toValidUtf8({text, length});
    } else if (d.into == Into::TextItem) {
      *static_cast<std::string*>(d.field->list->append(d.at)) = toValidUtf8({text, length});
    } else {
      noteMisfit(d, "string");
    }
    return true;
  }

  bool StartObject() {
    if (skipDepth_ > 0) return enterSkipped();
    const Destination d = destination();
    switch (d.into) {
      case Into::Root: frames_.push_back(recordFrame(d.at, *d.table)); return true;
      case Into::Element: frames_.push_back(recordFrame(d.field->list->append(d.at), *d.table)); return true;
      case Into::Value: frames_.push_back(mapFrame(d.value->value.emplace<jsonValue::Map>())); return true;
      case Into::Field:
        if (d.field->kind != Kind::Record) break;
        frames_.push_back(recordFrame(d.at, *d.table));
        return true;
      case Into::Nothing: return enterSkipped();
      case Into::TextItem: break;
    }
    noteMisfit(d, "object");
    return enterSkipped();
  }

  bool StartArray() {
    if (skipDepth_ > 0) return enterSkipped();
    const Destination d = destination();
    if (d.into == Into::Value) {
      frames_.push_back(listFrame(d.value->value.emplace<jsonValue::List>()));
      return true;
    }
    const bool isList = d.into == Into::Field && (d.field->kind == Kind::Records || d.field->kind == Kind::Values ||
                                                  d.field->kind == Kind::Texts);
    if (!isList) {
      if (d.into != Into::Nothing) noteMisfit(d, "array");
      return enterSkipped();
    }
    if (tooDeep(*d.field)) return enterSkipped();
    d.field->list->begin(d.at);
    Frame frame;
    frame.type = d.field->kind == Kind::Records ? FrameType::Records
                 : d.field->kind == Kind::Texts ? FrameType::Texts
                                                : FrameType::Values;
    frame.target = d.at;
    frame.field = d.field;
    frame.table = d.table;
    frame.owner = d.owner;
    frames_.push_back(std::move(frame));
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (skipDepth_ > 0) return true;
    Frame& top = frames_.back();
    if (top.type == FrameType::Record) {
      top.field = matchField(*top.table, {text, length});
      return true;
    }
    top.pending = &mapSlot(top, toValidUtf8({text, length}));
    return true;
  }

  bool EndObject(rapidjson::SizeType) { return leave(); }
  bool EndArray(rapidjson::SizeType) { return leave(); }

 private:
  enum class FrameType { Record, Records, Values, Texts, Map, List };

  struct Frame {
    FrameType type = FrameType::Record;
    void* target = nullptr;               // the record, the list field, or the Map/List being built
    const RecordTable* table = nullptr;   // Record: its table; Records: the element's table
    const Field* field = nullptr;         // Record: the field of the last key; Records/Values/Texts: the list field
    const RecordTable* owner = nullptr;   // Records/Values/Texts: the record that holds the list
    jsonValue* pending = nullptr;         // Map: where the value of the last key goes
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> keys;  // Map: key positions, once it is large
  };

  enum class Into { Nothing, Root, Field, Element, TextItem, Value };

  // Where the value that starts now goes.
  struct Destination {
    Into into = Into::Nothing;
    void* at = nullptr;                  // Root/Field: the record or field; Element/TextItem: the list
    jsonValue* value = nullptr;          // Value
    const Field* field = nullptr;        // Field, Element and TextItem
    const RecordTable* table = nullptr;  // the record table of Root, Element and a Record field
    const RecordTable* owner = nullptr;  // the record holding the field
  };

  static Frame recordFrame(void* record, const RecordTable& table) {
    Frame frame;
    frame.type = FrameType::Record;
    frame.target = record;
    frame.table = &table;
    return frame;
  }

  static Frame mapFrame(jsonValue::Map& map) {
    Frame frame;
    frame.type = FrameType::Map;
    frame.target = &map;
    return frame;
  }

  static Frame listFrame(jsonValue::List& list) {
    Frame frame;
    frame.type = FrameType::List;
    frame.target = &list;
    return frame;
  }

  Destination destination() {
    Destination d;
    if (frames_.empty()) {
      if (rootValue_ != nullptr) {
        d.into = Into::Value;
        d.value = rootValue_;
        return d;
      }
      d.into = Into::Root;
      d.at = rootRecord_;
      d.table = rootTable_;
      return d;
    }
    Frame& top = frames_.back();
    switch (top.type) {
      case FrameType::Record:
        if (top.field == nullptr) return d;
        d.into = Into::Field;
        d.at = top.field->locate(top.target);
        d.field = top.field;
        d.table = top.field->table;
        d.owner = top.table;
        return d;
      case FrameType::Records:
        d.into = Into::Element;
        d.at = top.target;
        d.field = top.field;
        d.table = top.table;
        d.owner = top.owner;
        return d;
      case FrameType::Texts:
        d.into = Into::TextItem;
        d.at = top.target;
        d.field = top.field;
        d.owner = top.owner;
        return d;
      case FrameType::Values:
        d.into = Into::Value;
        d.value = static_cast<jsonValue*>(top.field->list->append(top.target));
        return d;
      case FrameType::List:
        d.into = Into::Value;
        d.value = &static_cast<jsonValue::List*>(top.target)->emplace_back();
        return d;
      case FrameType::Map:
        d.into = Into::Value;
        d.value = top.pending;
        return d;
    }
    return d;
  }

  // The slot of a key in the map being built; a repeated key reuses its slot
  // with a fresh value. Large maps keep an index so that many keys stay cheap.
  jsonValue& mapSlot(Frame& frame, std::string key) {
    constexpr std::size_t kIndexFrom = 16;
    auto& map = *static_cast<jsonValue::Map*>(frame.target);
    std::optional<std::size_t> found;
    if (frame.keys) {
      const auto it = frame.keys->find(key);
      if (it != frame.keys->end()) found = it->second;
    } else {
      for (std::size_t i = 0; i < map.size() && !found; ++i) {
        if (map[i].first == key) found = i;
      }
    }
    if (found) {
      map[*found].second = jsonValue();
      return map[*found].second;
    }
    if (frame.keys) frame.keys->emplace(key, map.size());
    // Built in place: no moved-from temporary for the value.
    map.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::forward_as_tuple());
    if (!frame.keys && map.size() >= kIndexFrom) {
      frame.keys = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < map.size(); ++i) frame.keys->emplace(map[i].first, i);
    }
    return map.back().second;
  }

  // A fraction, an exponent, a sign or a value past the field's range fits
  // no uint16 field, though the kind is right.
  void storeUint16(const Destination& d, std::string_view number) {
    std::uint16_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) {
      noteMisfit(d, format("number %s", {number}));
      return;
    }
    if (d.field->optional) {
      *static_cast<std::optional<std::uint16_t>*>(d.at) = value;
      return;
    }
    *static_cast<std::uint16_t*>(d.at) = value;
  }

  // A list that stands open inside itself as often as its field allows.
  bool tooDeep(const Field& field) const {
    if (field.nestLimit == 0) return false;
    std::size_t open = 0;
    for (const Frame& frame : frames_) {
      if (frame.type == FrameType::Records && frame.field == &field) ++open;
    }
    return open >= field.nestLimit;
  }

  bool enterSkipped() {
    ++skipDepth_;
    return true;
  }

  bool leave() {
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  void noteMisfit(const Destination& d, std::string_view found) {
    if (!misfit_.empty()) return;
    const bool inField = d.into == Into::Field || d.into == Into::Element || d.into == Into::TextItem;
    if (inField && d.field->passMisfit) return;
    switch (d.into) {
      case Into::Root:
        misfit_ = format("cannot unmarshal %s into value of type %s", {found, d.table->name});
        return;
      case Into::Field:
        misfit_ = format("cannot unmarshal %s into %s.%s of type %s",
                         {found, d.owner->name, d.field->name, typeName(*d.field)});
        return;
      case Into::Element:
        misfit_ = format("cannot unmarshal %s into %s.%s of type %s", {found, d.owner->name, d.field->name, d.table->name});
        return;
      case Into::TextItem:
        misfit_ = format("cannot unmarshal %s into %s.%s of type string", {found, d.owner->name, d.field->name});
        return;
      case Into::Nothing:
      case Into::Value: return;
    }
  }

  const Source& source_;
  const RecordTable* rootTable_ = nullptr;
  void* rootRecord_ = nullptr;
  jsonValue* rootValue_ = nullptr;
  std::vector<Frame> frames_;
  std::size_t skipDepth_ = 0;
  std::string misfit_;
};

// Checks that the text is one well-formed JSON value.
Status checkSyntax(std::string_view text) {
  if (text.size() > kMaxInput) return fail("JSON input too large");
  Source source(text);
  rapidjson::BaseReaderHandler<> ignore;
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(source, ignore);
  if (result.IsError()) return fail(syntaxError(text, result.Code(), result.Offset()));
  return {};
}

template <class... BinderArgs>
Status bind(std::string_view text, BinderArgs&&... args) {
  const Status syntax = checkSyntax(text);
  if (!syntax) return syntax;
  Source source(text);
  Binder binder(source, std::forward<BinderArgs>(args)...);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(source, binder);
  if (result.IsError()) return fail(syntaxError(text, result.Code(), result.Offset()));
  if (!binder.misfit().empty()) return fail(binder.misfit());
  return {};
}

}  // namespace

Status readRecord(std::string_view text, const RecordTable& table, void* record) {
  return bind(text, table, record);
}

Status readValue(std::string_view text, jsonValue& out) { return bind(text, out); }

}  // namespace json
}  // namespace quillfern
