// Unicode's conformance data for UTS #46, IdnaTestV2.txt (dated 2019-11-07,
// for Unicode 13.0; compiled in from tests/unit/data), through toAsciiName on
// both builds. Each line's source must give its toAsciiN result, the name
// after nontransitional processing; a line whose toAsciiN status lists errors
// ("[B1, P1]") must be refused.
//
// The program converts with libidn2, which follows IDNA2008 (RFC 5891 to
// RFC 5893) after the UTS #46 mapping, without the STD3 rules, and tries a
// refused name once more under the transitional rules. Where that departs
// from the data, the departure must have one of these reasons, each checked
// against the line; any other departure fails:
//  - an all-ASCII name is given back as it is (the rest of the program
//    handles its letter case, its empty labels, its "xn--" labels);
//  - accepted although the data lists an error that libidn2, as the program
//    calls it, does not apply: the Bidi rule (B1 to B6; libidn2 applies it
//    only to a label that holds a right-to-left character, and not at all in
//    the transitional retry), an empty label (A4_2), the STD3 rules (P1/V6
//    for U+2260, U+226E, U+226F, whose decompositions hold "=", "<", ">"), a
//    code point that Unicode 13.0 or 14.0 assigned (P1/V6: the data, made
//    before Unicode 13.0 came out, still has it unassigned; libidn2's tables
//    are Unicode 14.0's);
//  - converted as the transitional rules convert it (toAsciiT) where the
//    nontransitional rules of IDNA2008 refuse it: a joiner outside the
//    context RFC 5892 allows it in (C1, C2; the transitional rules drop it),
//    the Bidi rule, a symbol that IDNA2008 disallows and UTS #46 allows, a
//    code point that libidn2's IDNA2008 table has unassigned; and what is
//    left of its transitional errors has one of the reasons above.
// A converted name never holds an ASCII upper-case letter. Both builds must
// give the same outcome on every line, error texts included.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"
#include "base/Idna.h"

namespace quillfern::testdata {
extern const std::string_view kIdnaTestV2;
}  // namespace quillfern::testdata

namespace quillfern {
namespace {

using Codes = std::set<std::string, std::less<>>;

// One kind of processing's expected result: the name, and the codes of the
// errors it finds (none when the name converts).
struct Expected {
  std::string name;
  Codes codes;
};

struct Line {
  int number = 0;
  std::string source;
  Expected nontransitional, transitional;
};

// What toAsciiName gave: the name, or the error's text.
struct Outcome {
  bool converted = false;
  std::string text;
};

// The data's escapes, \uXXXX and \x{XXXX}, as UTF-8.
std::string unescape(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::string_view hex;
    std::size_t length = 0;
    if (text.starts_with("\\u") && text.size() >= 6) {
      hex = text.substr(2, 4);
      length = 6;
    } else if (text.starts_with("\\x{") && text.find('}') != std::string_view::npos) {
      hex = text.substr(3, text.find('}') - 3);
      length = text.find('}') + 1;
    }
    std::uint32_t rune = 0;
    if (length > 0 && std::from_chars(hex.data(), hex.data() + hex.size(), rune, 16).ptr == hex.data() + hex.size()) {
      appendUtf8(out, static_cast<char32_t>(rune));
      text.remove_prefix(length);
      continue;
    }
    out.push_back(text.front());
    text.remove_prefix(1);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator)) {
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 1);
  }
  parts.push_back(text);
  return parts;
}

// "[B1, P1]" -> {"B1", "P1"}; "[]" -> {}.
Codes parseCodes(std::string_view status) {
  Codes codes;
  if (status.starts_with('[')) status.remove_prefix(1);
  if (status.ends_with(']')) status.remove_suffix(1);
  for (const std::string_view code : split(status, ',')) {
    const std::string_view trimmed = trimBlanks(code);
    if (!trimmed.empty()) codes.emplace(trimmed);
  }
  return codes;
}

// The data's lines, each "source; toUnicode; toUnicodeStatus; toAsciiN;
// toAsciiNStatus; toAsciiT; toAsciiTStatus # comment", where a blank column
// stands for another (the data's header says which).
const std::vector<Line>& dataLines() {
  static const std::vector<Line> lines = [] {
    std::vector<Line> read;
    int number = 0;
    for (std::string_view text : split(testdata::kIdnaTestV2, '\n')) {
      ++number;
      text = text.substr(0, text.find('#'));
      if (trimBlanks(text).empty()) continue;
      const std::vector<std::string_view> columns = split(text, ';');
      if (columns.size() != 7) {
        ADD_FAILURE() << "IdnaTestV2.txt:" << number << " has " << columns.size() << " columns, not 7";
        continue;
      }
      std::string column[7];
      for (std::size_t i = 0; i < 7; ++i) column[i] = unescape(trimBlanks(columns[i]));
      Line line;
      line.number = number;
      line.source = column[0];
      const std::string& toUnicode = column[1].empty() ? line.source : column[1];
      const Codes toUnicodeCodes = parseCodes(column[2]);
      line.nontransitional.name = column[3].empty() ? toUnicode : column[3];
      line.nontransitional.codes = column[4].empty() ? toUnicodeCodes : parseCodes(column[4]);
      line.transitional.name = column[5].empty() ? line.nontransitional.name : column[5];
      line.transitional.codes = column[6].empty() ? line.nontransitional.codes : parseCodes(column[6]);
      read.push_back(std::move(line));
    }
    return read;
  }();
  return lines;
}

const std::vector<Outcome>& outcomes() {
  static const std::vector<Outcome> all = [] {
    std::vector<Outcome> made;
    for (const Line& line : dataLines()) {
      const Result<std::string> ascii = toAsciiName(line.source);
      made.push_back(ascii ? Outcome{true, *ascii} : Outcome{false, ascii.error().text});
    }
    return made;
  }();
  return all;
}

std::u32string codePoints(std::string_view text) {
  std::u32string runes;
  while (!text.empty()) {
    const DecodedRune decoded = decodeRune(text);
    runes.push_back(decoded.rune);
    text.remove_prefix(decoded.size);
  }
  return runes;
}

bool holdsAnyOf(const std::u32string& runes, std::initializer_list<char32_t> wanted) {
  return std::ranges::any_of(runes, [&](char32_t r) { return std::ranges::find(wanted, r) != wanted.end(); });
}

// U+2260 NOT EQUAL TO, U+226E NOT LESS-THAN, U+226F NOT GREATER-THAN, or one
// of "=", "<", ">" with U+0338 COMBINING LONG SOLIDUS OVERLAY, which composes
// to them: UTS #46 refuses them only under the STD3 rules
// (disallowed_STD3_valid), which the program does not ask for.
bool holdsStd3Negation(const std::u32string& runes) {
  if (holdsAnyOf(runes, {U'\u2260', U'\u226E', U'\u226F'})) return true;
  for (std::size_t i = 1; i < runes.size(); ++i) {
    if (runes[i] == U'\u0338' && (runes[i - 1] == U'=' || runes[i - 1] == U'<' || runes[i - 1] == U'>')) return true;
  }
  return false;
}

// The code points of the data that Unicode 13.0 or 14.0 assigned
// (DerivedAge.txt): the data has them unassigned, libidn2's UTS #46 table
// (Unicode 14.0) valid; its IDNA2008 table has U+18C4E unassigned still.
bool holdsLaterCodePoint(const std::u32string& runes) {
  return holdsAnyOf(runes, {U'\u061D', U'\u088B', U'\u0891', U'\u089D', U'\u08C1', U'\U00010EA7', U'\U00010EA8',
                            U'\U00010EB0', U'\U00010FBA', U'\U00010FC0', U'\U00010FC7', U'\U00018C4E', U'\U0003003B',
                            U'\U00030167', U'\U00030368', U'\U000306E2', U'\U0003118E'});
}

// The symbols of the data that IDNA2008 disallows (RFC 5892 section 2: not
// letters, digits or marks) and UTS #46 allows (NV8, XV8), in the names whose
// nontransitional and transitional forms differ: U+102F3 COPTIC EPACT NUMBER
// ONE HUNDRED, U+1D320 TETRAGRAM FOR DUTIES, U+1F79B WHITE DIAMOND CONTAINING
// BLACK MEDIUM DIAMOND.
bool holdsIdna2008Symbol(const std::u32string& runes) {
  return holdsAnyOf(runes, {U'\U000102F3', U'\U0001D320', U'\U0001F79B'});
}

// An empty label, not counting the root after a final dot.
bool hasEmptyLabel(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return std::ranges::any_of(split(name, '.'), [](std::string_view label) { return label.empty(); });
}

// Why libidn2 may find none of these errors in the name; nothing when one of
// them is an error that it does find.
std::optional<std::set<std::string>> excusedCodes(const Codes& codes, std::string_view name,
                                                  const std::u32string& source) {
  std::set<std::string> reasons;
  for (const std::string& code : codes) {
    const bool disallowed = code == "P1" || code == "V6";
    if (code.starts_with('B')) {
      reasons.insert("Bidi rule");
    } else if (code == "A4_2" && hasEmptyLabel(name)) {
      reasons.insert("empty label");
    } else if (disallowed && holdsStd3Negation(source)) {
      reasons.insert("STD3 rules");
    } else if (disallowed && holdsLaterCodePoint(source)) {
      reasons.insert("Unicode 13/14 code point");
    } else {
      return std::nullopt;
    }
  }
  return reasons;
}

std::string joined(const std::set<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) {
    if (!text.empty()) text += ", ";
    text += reason;
  }
  return text;
}

// The line's class: "conforms", or the departure and its reasons; nothing
// for a departure without one.
std::optional<std::string> classify(const Line& line, const Outcome& outcome) {
  const Expected& n = line.nontransitional;
  const Expected& t = line.transitional;
  if (!hasNonAscii(line.source)) {
    if (!outcome.converted || outcome.text != line.source) return std::nullopt;
    return n.codes.empty() && n.name == line.source ? "conforms" : "ASCII name given back as it is";
  }
  if (!outcome.converted) {
    if (n.codes.empty()) return std::nullopt;
    return "conforms";
  }
  if (n.codes.empty() && outcome.text == n.name) return "conforms";
  const std::u32string source = codePoints(line.source);
  if (outcome.text == n.name) {
    if (const auto reasons = excusedCodes(n.codes, n.name, source)) return std::string("accepted: ") + joined(*reasons);
  }
  // A name of joiners alone: the transitional rules drop them all, and the
  // data gives no transitional name for the empty result (its blank column
  // would stand for the nontransitional one).
  const bool joinersAlone = std::ranges::all_of(source, [](char32_t r) { return r == U'\u200C' || r == U'\u200D'; });
  if (outcome.text != t.name && !(joinersAlone && outcome.text.empty())) return std::nullopt;
  std::set<std::string> refusal;
  if (n.codes.contains("C1") || n.codes.contains("C2")) refusal.insert("joiner out of context");
  if (std::ranges::any_of(n.codes, [](const std::string& code) { return code.starts_with('B'); })) {
    refusal.insert("Bidi rule");
  }
  if (holdsIdna2008Symbol(source)) refusal.insert("symbol IDNA2008 disallows");
  if (holdsLaterCodePoint(source)) refusal.insert("Unicode 13/14 code point");
  const auto reasons = excusedCodes(t.codes, outcome.text, source);
  if (refusal.empty() || !reasons) return std::nullopt;
  std::string kind = std::string("transitional after: ") + joined(refusal);
  if (!reasons->empty()) kind += std::string("; accepted: ") + joined(*reasons);
  return kind;
}

TEST(IdnaConformance, EveryLineConformsOrDepartsForANamedReason) {
  const std::vector<Line>& lines = dataLines();
  ASSERT_FALSE(lines.empty());
  std::map<std::string, int> classes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const Outcome& outcome = outcomes()[i];
    const std::optional<std::string> kind = classify(line, outcome);
    EXPECT_TRUE(kind) << "IdnaTestV2.txt:" << line.number << ": " << quote(line.source) << " gave "
                      << (outcome.converted ? quote(outcome.text) : "error " + quote(outcome.text))
                      << ", expected " << quote(line.nontransitional.name) << " "
                      << testing::PrintToString(line.nontransitional.codes) << " (transitionally "
                      << quote(line.transitional.name) << " " << testing::PrintToString(line.transitional.codes)
                      << ")";
    if (kind) ++classes[*kind];
    if (hasNonAscii(line.source) && outcome.converted) {
      EXPECT_FALSE(std::ranges::any_of(outcome.text, [](char c) { return c >= 'A' && c <= 'Z'; }))
          << "IdnaTestV2.txt:" << line.number << " gave " << outcome.text;
    }
  }
  for (const auto& [kind, count] : classes) std::cout << "IdnaTestV2: " << count << " lines: " << kind << "\n";
}

// FNV-1a over every line's number and outcome: the same on both builds, so a
// converter that reads one line differently (another Unicode table, another
// library version) shows. When it changes on purpose, both builds print the
// new value with every line's outcome to compare.
TEST(IdnaConformance, BothBuildsGiveTheSameOutcomeOnEveryLine) {
  constexpr std::uint64_t kDigest = 10552024482213051360u;
  std::uint64_t digest = 14695981039346656037u;
  std::string listing;
  for (std::size_t i = 0; i < dataLines().size(); ++i) {
    const Outcome& outcome = outcomes()[i];
    const std::string entry = std::to_string(dataLines()[i].number) + (outcome.converted ? " = " : " ! ") +
                              outcome.text + "\n";
    for (const char c : entry) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211u;
    listing += entry;
  }
  EXPECT_EQ(digest, kDigest) << "the outcomes, to compare with the other build's:\n" << listing;
}

}  // namespace
}  // namespace quillfern
