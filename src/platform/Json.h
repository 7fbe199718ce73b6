// JSON values and the reading of JSON text into the program's records.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillfern {

// A decoded JSON value of any kind. A map keeps its members in the order they
// came, a later duplicate key replacing the earlier value.
struct jsonValue {
  using List = std::vector<jsonValue>;
  using Map = std::vector<std::pair<std::string, jsonValue>>;
  std::variant<std::nullptr_t, bool, double, std::string, List, Map> value;
};

}  // namespace quillfern
