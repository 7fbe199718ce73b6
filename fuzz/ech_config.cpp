// The ECH configuration list of an HTTPS record's ech parameter, as any
// server may send it: the decoder, the report's lines for it and its JSON
// form. Every line is one "ECH config:" line without a control character, a
// malformed list gives exactly one, a decoded one one per configuration, and
// a list that decodes no longer does with an octet after it. The JSON form is
// ASCII without a C0 control character and reads back as what was decoded.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FuzzSupport.h"
#include "base/Json.h"
#include "base/JsonWriter.h"
#include "base/Text.h"
#include "dns/EchConfig.h"

using namespace quillfern;

namespace {

bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 && c != '\t';
}

// A C1 control character in UTF-8: 0xc2 0x80 to 0xc2 0x9f.
bool hasC1(const std::string& line) {
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const auto next = static_cast<unsigned char>(line[i + 1]);
    if (static_cast<unsigned char>(line[i]) == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
  }
  return false;
}

void checkLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (!line.starts_with("ECH config:\t")) fuzz::broken("a line without its label:", line);
    // The label's tab is the only control character a line may hold.
    if (std::count(line.begin(), line.end(), '\t') != 1 || std::ranges::any_of(line, isControl) ||
        line.find('\x7f') != std::string::npos || hasC1(line))
      fuzz::broken("a control character in a line:", line);
  }
}

// The member `name` of a map, or null when it has none.
const jsonValue* memberOf(const jsonValue& object, std::string_view name) {
  const auto* map = std::get_if<jsonValue::Map>(&object.value);
  if (map == nullptr) fuzz::broken("a configuration or suite that is no JSON object");
  for (const auto& [key, value] : *map) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The text a member holds; empty when it is left out.
std::string textOf(const jsonValue& object, std::string_view name) {
  const jsonValue* member = memberOf(object, name);
  if (member == nullptr) return {};
  const auto* text = std::get_if<std::string>(&member->value);
  if (text == nullptr) fuzz::broken("a member that is no text:", name);
  return *text;
}

double numberOf(const jsonValue& object, std::string_view name) {
  const jsonValue* member = memberOf(object, name);
  const auto* number = member == nullptr ? nullptr : std::get_if<double>(&member->value);
  if (number == nullptr) fuzz::broken("a member that is no number:", name);
  return *number;
}

// The configurations' JSON form holds each one as it was decoded: public
// names with bytes that are not UTF-8 as U+FFFD, registry names as the
// lines give them.
void checkJson(const std::vector<EchConfig>& configs) {
  json::Writer out;
  echConfigsJson(out, configs);
  const std::string document = out.document();
  for (const char c : document) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x80) fuzz::broken("a C0 control or a byte outside ASCII in the document:", document);
  }
  jsonValue read;
  if (!json::readValue(document, read)) fuzz::broken("a document that does not read:", document);
  const auto* list = std::get_if<jsonValue::List>(&read.value);
  if (list == nullptr || list->size() != configs.size()) fuzz::broken("one object per configuration:", document);
  for (std::size_t i = 0; i < configs.size(); ++i) {
    const EchConfig& config = configs[i];
    const jsonValue& object = (*list)[i];
    if (numberOf(object, "version") != config.version || textOf(object, "skippedBecause") != config.skippedBecause) {
      fuzz::broken("a configuration's version or skip reason changed:", document);
    }
    if (config.version != kEchVersion) {
      if (memberOf(object, "publicName") != nullptr) fuzz::broken("the fields of a version not understood:", document);
      continue;
    }
    if (numberOf(object, "configId") != config.configId || textOf(object, "publicName") != toValidUtf8(config.publicName) ||
        textOf(object, "kem") != hpkeKemName(config.kem)) {
      fuzz::broken("a configuration's fields changed:", document);
    }
    const jsonValue* suites = memberOf(object, "suites");
    const auto* suiteList = suites == nullptr ? nullptr : std::get_if<jsonValue::List>(&suites->value);
    if (suiteList == nullptr || suiteList->size() != config.suites.size()) fuzz::broken("the suites changed:", document);
    for (std::size_t s = 0; s < config.suites.size(); ++s) {
      if (textOf((*suiteList)[s], "kdf") != hpkeKdfName(config.suites[s].kdf) ||
          textOf((*suiteList)[s], "aead") != hpkeAeadName(config.suites[s].aead)) {
        fuzz::broken("a suite changed:", document);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> value(data, size);
  const Result<std::vector<EchConfig>> configs = decodeEchConfigList(value);
  const std::vector<std::string> lines = echConfigLines(configs);
  checkLines(lines);
  if (!configs) {
    if (lines.size() != 1 || configs.error().text.empty()) fuzz::broken("a malformed list's line");
    return 0;
  }
  if (configs->empty() || lines.size() != configs->size()) fuzz::broken("one line per configuration");
  checkJson(*configs);
  for (const EchConfig& config : *configs) {
    if (config.version != kEchVersion) continue;
    if (config.suites.empty() || config.publicName.empty()) fuzz::broken("a configuration without its fields");
  }
  std::vector<std::uint8_t> longer(value.begin(), value.end());
  longer.push_back(0);
  if (decodeEchConfigList(longer)) fuzz::broken("an octet after the list was taken");
  return 0;
}
