// JSON values and the reading of JSON text into the program's records.
//
// Reading binds a JSON object to a record through a small table of fields per
// record (name, kind, where to store). A member fills the field whose name
// equals its key exactly, failing that the field whose name equals the key
// under simple Unicode case folding; members that match no field are skipped.
// Input may hold any bytes: it is read by length, never up to a NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/Error.h"

namespace quillfern {

// A decoded JSON value of any kind. A map keeps its members in the order they
// came, a later duplicate key replacing the earlier value.
//
// Destruction, copying and comparison work without recursion, so a value
// nested a hundred thousand levels deep is as safe as a flat one.
struct jsonValue {
  using List = std::vector<jsonValue>;
  using Map = std::vector<std::pair<std::string, jsonValue>>;
  using Variant = std::variant<std::nullptr_t, bool, double, std::string, List, Map>;
  Variant value;

  jsonValue() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, jsonValue> && std::is_constructible_v<Variant, T &&>)
  jsonValue(T&& v) : value(std::forward<T>(v)) {}
  jsonValue(const char* text) : value(std::string(text)) {}
  jsonValue(const jsonValue& other);
  jsonValue(jsonValue&& other) noexcept = default;
  jsonValue& operator=(const jsonValue& other);
  jsonValue& operator=(jsonValue&& other) noexcept;
  ~jsonValue();

  friend bool operator==(const jsonValue& a, const jsonValue& b);
};

// What "%s" prints for a value: a text with its control characters escaped
// (escapeControls), a list as "[" its items separated by single blanks "]", a
// number in its shortest decimal form ("42", "0.5", "1e+21", "+Inf"), true or
// false, "<nil>" for null, and a map as "map[" key ":" value pairs separated
// by single blanks "]" in the map's order.
std::string displayText(const jsonValue& value);

namespace json {

// The kinds of field a record table can name.
enum class Kind {
  Bool,     // bool: a JSON boolean
  Text,     // std::string: a JSON string
  Uint16,   // std::uint16_t or its optional: a JSON number that is a whole number from 0 to 65535
  Texts,    // std::vector<std::string>: a JSON array of strings
  Records,  // std::vector<R> or std::optional<std::vector<R>>: a JSON array of objects
  Values,   // std::vector<jsonValue> or its optional: a JSON array of anything
  Record,   // R: a JSON object
};

struct RecordTable;

// Operations on a list field, whatever its element type.
struct ListOps {
  void (*drop)(void* list);     // JSON null: absent (a plain vector: empty)
  void (*begin)(void* list);    // a JSON array starts: present and empty
  void* (*append)(void* list);  // a new element at the end
};

struct Field {
  std::string_view name;
  Kind kind;
  void* (*locate)(void* record);
  const RecordTable* table = nullptr;  // Records and Record: the element's table
  const ListOps* list = nullptr;       // Texts, Records and Values
  bool passMisfit = false;             // a member or list element of another kind is passed over, not a misfit
  bool optional = false;               // Uint16: the field is a std::optional<std::uint16_t>
  std::size_t nestLimit = 0;           // Records: how many of this list may stand open inside each other
};

// One record type: its name (used in error texts) and its fields.
struct RecordTable {
  std::string_view name;
  std::span<const Field> fields;
};

namespace detail {

template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
  using Type = M;
};

template <auto member>
void* locate(void* record) {
  using C = typename MemberOf<decltype(member)>::Class;
  return &(static_cast<C*>(record)->*member);
}

template <class L>
struct ListOf;
template <class E>
struct ListOf<std::vector<E>> {
  using Element = E;
  static void drop(void* list) { static_cast<std::vector<E>*>(list)->clear(); }
  static void begin(void* list) { static_cast<std::vector<E>*>(list)->clear(); }
  static void* append(void* list) { return &static_cast<std::vector<E>*>(list)->emplace_back(); }
};
template <class E>
struct ListOf<std::optional<std::vector<E>>> {
  using Element = E;
  static void drop(void* list) { static_cast<std::optional<std::vector<E>>*>(list)->reset(); }
  static void begin(void* list) { static_cast<std::optional<std::vector<E>>*>(list)->emplace(); }
  static void* append(void* list) { return &static_cast<std::optional<std::vector<E>>*>(list)->value().emplace_back(); }
};

template <class L>
inline constexpr ListOps listOps{&ListOf<L>::drop, &ListOf<L>::begin, &ListOf<L>::append};

template <auto member>
using MemberType = typename MemberOf<decltype(member)>::Type;

}  // namespace detail

template <auto member>
constexpr Field boolean(std::string_view name) {
  static_assert(std::is_same_v<detail::MemberType<member>, bool>);
  return {name, Kind::Bool, &detail::locate<member>};
}

template <auto member>
constexpr Field uint16(std::string_view name) {
  using M = detail::MemberType<member>;
  constexpr bool optional = std::is_same_v<M, std::optional<std::uint16_t>>;
  static_assert(optional || std::is_same_v<M, std::uint16_t>);
  Field field{name, Kind::Uint16, &detail::locate<member>};
  field.optional = optional;
  return field;
}

template <auto member>
constexpr Field text(std::string_view name) {
  static_assert(std::is_same_v<detail::MemberType<member>, std::string>);
  return {name, Kind::Text, &detail::locate<member>};
}

// A list of texts.
template <auto member>
constexpr Field texts(std::string_view name) {
  using L = detail::MemberType<member>;
  static_assert(std::is_same_v<L, std::vector<std::string>>);
  return {name, Kind::Texts, &detail::locate<member>, nullptr, &detail::listOps<L>};
}

// A list of records, each read by the element's table.
template <auto member>
constexpr Field records(std::string_view name, const RecordTable& element) {
  using L = detail::MemberType<member>;
  static_assert(!std::is_same_v<typename detail::ListOf<L>::Element, jsonValue>);
  return {name, Kind::Records, &detail::locate<member>, &element, &detail::listOps<L>};
}

// A list of JSON values of any kind.
template <auto member>
constexpr Field values(std::string_view name) {
  using L = detail::MemberType<member>;
  static_assert(std::is_same_v<typename detail::ListOf<L>::Element, jsonValue>);
  return {name, Kind::Values, &detail::locate<member>, nullptr, &detail::listOps<L>};
}

// A list of JSON values of any kind where the member is a list or null; a
// member of another kind (a CAA record's text "Value") is passed over and
// leaves the field as it was.
template <auto member>
constexpr Field valuesIfList(std::string_view name) {
  Field field = values<member>(name);
  field.passMisfit = true;
  return field;
}

// The field, where a member of another kind (or, in a list, an element of
// another kind) is passed over and leaves the field as it was: for members
// that only add to what is shown, so that an odd one spoils no record.
constexpr Field passingMisfits(Field field) {
  field.passMisfit = true;
  return field;
}

// A list of records that may stand inside its own elements (an RDAP entity's
// entities): at most `depth` of it open inside each other; a deeper one is
// passed over, so that the records never nest deeper than that.
constexpr Field nestedAtMost(Field field, std::size_t depth) {
  field.nestLimit = depth;
  return field;
}

// A nested record: a later member of the same name adds to it.
template <auto member>
constexpr Field record(std::string_view name, const RecordTable& table) {
  return {name, Kind::Record, &detail::locate<member>, &table};
}

// Reads JSON text into a record of the table's type. The whole text is
// checked first: malformed JSON fills nothing and fails with the syntax error
// ("invalid character '<' looking for beginning of value", "unexpected end
// of JSON input"). A member of the wrong kind for its field does not stop the
// reading, but the reading then fails with the first such misfit ("cannot
// unmarshal number into whoisRecord.Handle of type string"); so does a number
// that a uint16 field cannot hold ("cannot unmarshal number 1.5 into
// dnsAnswerHTTPS.Priority of type uint16"). A top-level null
// leaves the record as it was.
Status readRecord(std::string_view text, const RecordTable& table, void* record);

template <class T>
Status read(std::string_view text, const RecordTable& table, T& record) {
  return readRecord(text, table, &record);
}

// Reads any JSON text into a value; fails only on malformed JSON.
Status readValue(std::string_view text, jsonValue& out);

}  // namespace json
}  // namespace quillfern
