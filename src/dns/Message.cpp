#include "dns/Message.h"

#include <algorithm>
#include <expected>
#include <iterator>
#include <optional>
#include <random>
#include <utility>

#include "base/Ascii.h"
#include "base/Text.h"
#include "dns/WireReader.h"
#include "platform/Random.h"

namespace quillfern::dns {
namespace {

// RFC 1035 section 4.1.1 (Z), RFC 4035 section 3.2 (AD, CD): the flags word.
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr int kOpcodeShift = 11;
constexpr std::uint16_t kOpcodeMask = 0x0F;
constexpr std::uint16_t kFlagAuthoritative = 0x0400;
constexpr std::uint16_t kFlagTruncated = 0x0200;
constexpr std::uint16_t kFlagRecursionDesired = 0x0100;
constexpr std::uint16_t kFlagRecursionAvailable = 0x0080;
constexpr std::uint16_t kFlagZero = 0x0040;
constexpr std::uint16_t kFlagAuthenticatedData = 0x0020;
constexpr std::uint16_t kFlagCheckingDisabled = 0x0010;
constexpr std::uint16_t kRcodeMask = 0x000F;

// RFC 1035 section 2.3.4.
constexpr std::size_t kMaxLabelSize = 63;
constexpr std::size_t kMaxNameSize = 255;

// RFC 1035 section 4.1.4: the top two bits of a length octet. 01 (the
// extended label type of RFC 6891 section 5, never deployed) and 10 are
// reserved.
constexpr std::uint8_t kLabelTypeMask = 0xC0;
constexpr std::uint8_t kLabelNormal = 0x00;
constexpr std::uint8_t kLabelPointer = 0xC0;
constexpr std::uint8_t kPointerHighBits = 0x3F;

// A name of 255 octets has at most 127 labels, so a legitimate name never
// needs more pointers than that; the bound keeps a crafted chain of pointers
// from costing time in proportion to the message for every name.
constexpr std::size_t kMaxPointers = 127;

constexpr std::size_t kIPv4Size = 4;
constexpr std::size_t kIPv6Size = 16;

// RFC 1035 section 5.1: octets written as themselves in a name's
// presentation form; a dot or a backslash inside a label is escaped.
bool isPlainNameOctet(std::uint8_t octet) { return octet > 0x20 && octet < 0x7F && octet != '.' && octet != '\\'; }

void appendLabel(std::string& out, std::span<const std::uint8_t> label) {
  for (const std::uint8_t octet : label) {
    if (isPlainNameOctet(octet)) {
      out.push_back(static_cast<char>(octet));
    } else if (octet == '.' || octet == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(octet));
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>('0' + octet / 100));
      out.push_back(static_cast<char>('0' + octet / 10 % 10));
      out.push_back(static_cast<char>('0' + octet % 10));
    }
  }
  out.push_back('.');
}


// Why a name in presentation form cannot go on the wire.
enum class NameFault { emptyLabel, longLabel, longName, badEscape };

// The labels of a name in presentation form, as octets. A missing final dot
// is taken as if it were there; "" and "." are the root. Fails on an empty
// label, a label over 63 octets, a name over 255 octets (RFC 1035 section
// 2.3.4) or a backslash that starts no escape.
std::expected<std::vector<std::string>, NameFault> parseName(std::string_view name) {
  std::vector<std::string> labels;
  if (name.empty() || name == ".") return labels;
  std::string label;
  std::size_t wireSize = 1;  // the root label
  const auto endLabel = [&]() -> std::optional<NameFault> {
    if (label.empty()) return NameFault::emptyLabel;
    if (label.size() > kMaxLabelSize) return NameFault::longLabel;
    wireSize += 1 + label.size();
    labels.push_back(std::move(label));
    label.clear();
    if (wireSize > kMaxNameSize) return NameFault::longName;
    return std::nullopt;
  };
  while (!name.empty()) {
    const char c = name.front();
    if (c == '.') {
      if (const auto fault = endLabel()) return std::unexpected(*fault);
      name.remove_prefix(1);
      continue;
    }
    if (c != '\\') {
      label.push_back(c);
      name.remove_prefix(1);
      continue;
    }
    if (name.size() < 2) return std::unexpected(NameFault::badEscape);
    if (!ascii::isDigit(name[1])) {
      label.push_back(name[1]);
      name.remove_prefix(2);
      continue;
    }
    // \DDD: exactly three decimal digits, at most 255.
    if (name.size() < 4 || !ascii::isDigit(name[2]) || !ascii::isDigit(name[3])) {
      return std::unexpected(NameFault::badEscape);
    }
    const int value = (name[1] - '0') * 100 + (name[2] - '0') * 10 + (name[3] - '0');
    if (value > 255) return std::unexpected(NameFault::badEscape);
    label.push_back(static_cast<char>(value));
    name.remove_prefix(4);
  }
  if (!label.empty()) {
    if (const auto fault = endLabel()) return std::unexpected(*fault);
  }
  return labels;
}

std::string_view nameFaultText(NameFault fault) {
  switch (fault) {
    case NameFault::emptyLabel: return "empty label";
    case NameFault::longLabel: return "label longer than 63 octets";
    case NameFault::longName: return "name longer than 255 octets";
    case NameFault::badEscape: return "bad escape";
  }
  return {};
}

// ---- Reading ----------------------------------------------------------------

std::unexpected<Error> overflow(std::string_view what) { return fail(format("dns: overflow unpacking %s", {what})); }

// The parts of a name already read, from where each began to the pointer
// that left it; a pointer back into one of them starts a loop.
struct NameSegment {
  std::size_t begin;
  std::size_t end;
  bool contains(std::size_t offset) const { return offset >= begin && offset <= end; }
};

bool isInAnySegment(const std::vector<NameSegment>& segments, std::size_t offset) {
  for (const NameSegment& segment : segments) {
    if (segment.contains(offset)) return true;
  }
  return false;
}

// Why a pointer that stays inside the message was refused, or nothing when
// it may be followed. A pointer must lead strictly backwards, before every
// part of the name read so far (`segmentBegin` is the lowest of them); that
// alone rules out loops (RFC 1035 section 4.1.4: a pointer refers to a prior
// occurrence). `segments` holds every part read so far, the current one too.
std::optional<Error> checkPointer(std::size_t target, std::size_t segmentBegin,
                                  const std::vector<NameSegment>& segments) {
  if (target < segmentBegin) return std::nullopt;
  if (isInAnySegment(segments, target)) return Error{"dns: pointer loop"};
  return Error{"dns: forward pointer"};
}

// RFC 1035 section 3.1 and 4.1.4. `reader` ends up after the name as it stands
// in place (after the first pointer, when there is one).
Result<std::string> readName(WireReader& reader, bool allowPointers) {
  std::string out;
  std::vector<NameSegment> segments;
  WireReader current = reader;
  std::size_t segmentBegin = current.offset();
  std::size_t wireSize = 1;  // the root label
  bool jumped = false;
  for (;;) {
    const std::size_t here = current.offset();
    const auto length = current.u8();
    if (!length) return overflow("name");
    const auto labelType = static_cast<std::uint8_t>(*length & kLabelTypeMask);
    if (labelType == kLabelNormal) {
      if (*length == 0) break;
      const auto label = current.bytes(*length);
      if (!label) return overflow("name");
      wireSize += 1 + label->size();
      if (wireSize > kMaxNameSize) return fail("dns: name too long");
      appendLabel(out, *label);
      continue;
    }
    if (labelType != kLabelPointer) return fail("dns: reserved label type");
    if (!allowPointers) return fail("dns: compression pointer in an uncompressed name");
    const auto low = current.u8();
    if (!low) return overflow("name");
    const std::size_t target = static_cast<std::size_t>(*length & kPointerHighBits) << 8 | *low;
    auto next = current.at(target);
    if (!next) return fail("dns: bad pointer");
    segments.push_back({segmentBegin, here});
    if (auto refused = checkPointer(target, segmentBegin, segments)) return std::unexpected(std::move(*refused));
    if (segments.size() > kMaxPointers) return fail("dns: too many compression pointers");
    if (!jumped) reader = current;
    jumped = true;
    current = *next;
    segmentBegin = target;
  }
  if (!jumped) reader = current;
  if (out.empty()) out = ".";
  return out;
}

Result<std::uint8_t> readU8(WireReader& reader) {
  const auto value = reader.u8();
  if (!value) return overflow("uint8");
  return *value;
}

Result<std::uint16_t> readU16(WireReader& reader) {
  const auto value = reader.u16();
  if (!value) return overflow("uint16");
  return *value;
}

Result<std::uint32_t> readU32(WireReader& reader) {
  const auto value = reader.u32();
  if (!value) return overflow("uint32");
  return *value;
}

struct HeaderWithCounts {
  Header header;
  std::uint16_t counts[4] = {};
};

Header headerFromFlags(std::uint16_t id, std::uint16_t flags) {
  Header h;
  h.id = id;
  h.response = (flags & kFlagResponse) != 0;
  h.opcode = static_cast<std::uint8_t>(flags >> kOpcodeShift & kOpcodeMask);
  h.authoritative = (flags & kFlagAuthoritative) != 0;
  h.truncated = (flags & kFlagTruncated) != 0;
  h.recursionDesired = (flags & kFlagRecursionDesired) != 0;
  h.recursionAvailable = (flags & kFlagRecursionAvailable) != 0;
  h.zero = (flags & kFlagZero) != 0;
  h.authenticatedData = (flags & kFlagAuthenticatedData) != 0;
  h.checkingDisabled = (flags & kFlagCheckingDisabled) != 0;
  h.rcode = static_cast<std::uint8_t>(flags & kRcodeMask);
  return h;
}

Result<HeaderWithCounts> readHeader(WireReader& reader) {
  if (reader.remaining() < kHeaderSize) return fail(std::string(kErrShortRead));
  HeaderWithCounts out;
  const std::uint16_t id = *reader.u16();
  const std::uint16_t flags = *reader.u16();
  out.header = headerFromFlags(id, flags);
  for (std::uint16_t& count : out.counts) count = *reader.u16();
  return out;
}

Result<Question> readQuestion(WireReader& reader) {
  Question q;
  auto name = readName(reader, true);
  if (!name) return std::unexpected(name.error());
  q.name = std::move(*name);
  const auto type = readU16(reader);
  if (!type) return std::unexpected(type.error());
  const auto qclass = readU16(reader);
  if (!qclass) return std::unexpected(qclass.error());
  q.type = *type;
  q.qclass = *qclass;
  return q;
}

std::vector<std::uint8_t> toVector(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

Result<RecordData> readAddress(WireReader& rdata, std::uint16_t type) {
  const std::size_t size = type == kTypeA ? kIPv4Size : kIPv6Size;
  const std::size_t length = rdata.remaining();
  // An empty address (rdlength 0) is kept as such; it occurs in updates
  // (RFC 2136) and some servers send it.
  if (length != 0 && length != size) {
    return fail(format("dns: bad %s rdata length %d", {typeName(type), length}));
  }
  auto address = toVector(rdata.rest());
  if (type == kTypeA) return AData{std::move(address)};
  return AaaaData{std::move(address)};
}

std::string svcKeyName(std::uint16_t key) {
  static constexpr std::string_view kNames[] = {"mandatory", "alpn", "no-default-alpn", "port",
                                                 "ipv4hint",  "ech",  "ipv6hint",        "dohpath"};
  if (key < std::size(kNames)) return std::string(kNames[key]);
  return format("key%d", {static_cast<int>(key)});
}

// RFC 9460 section 2.2: SvcParamKeys strictly ascending; a value that ends
// past the record data or breaks its key's format makes the record malformed.
Result<std::vector<SvcParam>> readSvcParams(WireReader& rdata) {
  std::vector<SvcParam> params;
  while (!rdata.empty()) {
    const auto key = rdata.u16();
    if (!key) return overflow("svcparam");
    const auto value = rdata.lengthPrefixed16();
    if (!value) return overflow("svcparam");
    if (*key == kSvcKeyReserved) return fail("dns: svcb: key65535 is reserved");
    if (!params.empty() && *key == params.back().key) {
      return fail(format("dns: svcb: duplicate key %s", {svcKeyName(*key)}));
    }
    if (!params.empty() && *key < params.back().key) return fail("dns: svcb: keys not in strictly increasing order");
    SvcParam param{*key, toVector(*value)};
    if (!isWellFormed(param)) return fail(format("dns: svcb: bad %s value", {svcKeyName(*key)}));
    params.push_back(std::move(param));
  }
  return params;
}

Result<RecordData> readSvcb(WireReader& rdata) {
  SvcbData svcb;
  const auto priority = readU16(rdata);
  if (!priority) return std::unexpected(priority.error());
  svcb.priority = *priority;
  // RFC 9460 section 2.2: the TargetName is never compressed.
  auto target = readName(rdata, false);
  if (!target) return std::unexpected(target.error());
  svcb.target = std::move(*target);
  auto params = readSvcParams(rdata);
  if (!params) return std::unexpected(params.error());
  svcb.params = std::move(*params);
  return svcb;
}

// RFC 8659 section 4.1: flags, tag length and tag, then the value to the end.
Result<RecordData> readCaa(WireReader& rdata) {
  CaaData caa;
  const auto flag = readU8(rdata);
  if (!flag) return std::unexpected(flag.error());
  caa.flag = *flag;
  const auto tag = rdata.lengthPrefixed8();
  if (!tag) return overflow("caa tag");
  caa.tag.assign(tag->begin(), tag->end());
  const auto value = rdata.rest();
  caa.value.assign(value.begin(), value.end());
  return caa;
}

Result<RecordData> readRecordData(WireReader& rdata, std::uint16_t type) {
  switch (type) {
    case kTypeA:
    case kTypeAAAA:
      return readAddress(rdata, type);
    case kTypeCNAME: {
      auto target = readName(rdata, true);
      if (!target) return std::unexpected(target.error());
      return CnameData{std::move(*target)};
    }
    case kTypeSVCB:
    case kTypeHTTPS:
      return readSvcb(rdata);
    case kTypeCAA:
      return readCaa(rdata);
    default:
      return OpaqueData{toVector(rdata.rest())};
  }
}

// RFC 1035 section 4.1.3.
Result<ResourceRecord> readRecord(WireReader& reader) {
  ResourceRecord rr;
  auto name = readName(reader, true);
  if (!name) return std::unexpected(name.error());
  rr.name = std::move(*name);
  const auto type = readU16(reader);
  if (!type) return std::unexpected(type.error());
  const auto rclass = readU16(reader);
  if (!rclass) return std::unexpected(rclass.error());
  const auto ttl = readU32(reader);
  if (!ttl) return std::unexpected(ttl.error());
  const auto rdlength = readU16(reader);
  if (!rdlength) return std::unexpected(rdlength.error());
  rr.type = *type;
  rr.rclass = *rclass;
  rr.ttl = *ttl;
  rr.rdlength = *rdlength;
  auto rdata = reader.take(*rdlength);
  if (!rdata) return overflow("rdata");
  auto data = readRecordData(*rdata, rr.type);
  if (!data) return std::unexpected(data.error());
  if (!rdata->empty()) return fail("dns: trailing bytes in rdata");
  rr.data = std::move(*data);
  return rr;
}

// Each record needs at least 11 octets, so a count that promises more than
// the message holds fails on the first missing record; nothing is reserved
// from the count.
Status readSection(WireReader& reader, std::uint16_t count, std::vector<ResourceRecord>& out) {
  for (std::uint16_t i = 0; i < count; ++i) {
    auto rr = readRecord(reader);
    if (!rr) return std::unexpected(rr.error());
    out.push_back(std::move(*rr));
  }
  return {};
}

// ---- Writing ----------------------------------------------------------------

class WireWriter {
 public:
  void u8(std::uint8_t value) { out_.push_back(value); }
  void u16(std::uint16_t value) {
    out_.push_back(static_cast<std::uint8_t>(value >> 8));
    out_.push_back(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void bytes(std::span<const std::uint8_t> data) { out_.insert(out_.end(), data.begin(), data.end()); }
  void text(std::string_view data) { out_.insert(out_.end(), data.begin(), data.end()); }
  std::size_t size() const { return out_.size(); }
  // Writes a 2-octet value at an earlier position (a length known only later).
  void patch16(std::size_t at, std::uint16_t value) {
    out_[at] = static_cast<std::uint8_t>(value >> 8);
    out_[at + 1] = static_cast<std::uint8_t>(value);
  }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

std::unexpected<Error> badRdata() { return fail(std::string(kErrBadRdata)); }

// "dns: bad rdata" with the reason the name cannot be encoded.
Status writeName(WireWriter& w, std::string_view name) {
  const auto labels = parseName(name);
  if (!labels) return std::unexpected(wrap(kErrBadRdata, Error{std::string(nameFaultText(labels.error()))}));
  for (const std::string& label : *labels) {
    w.u8(static_cast<std::uint8_t>(label.size()));
    w.text(label);
  }
  w.u8(0);
  return {};
}

std::uint16_t flagsOf(const Header& h) {
  std::uint16_t flags = static_cast<std::uint16_t>((h.opcode & kOpcodeMask) << kOpcodeShift);
  const auto set = [&](bool on, std::uint16_t bit) {
    if (on) flags = static_cast<std::uint16_t>(flags | bit);
  };
  set(h.response, kFlagResponse);
  set(h.authoritative, kFlagAuthoritative);
  set(h.truncated, kFlagTruncated);
  set(h.recursionDesired, kFlagRecursionDesired);
  set(h.recursionAvailable, kFlagRecursionAvailable);
  set(h.zero, kFlagZero);
  set(h.authenticatedData, kFlagAuthenticatedData);
  set(h.checkingDisabled, kFlagCheckingDisabled);
  return static_cast<std::uint16_t>(flags | (h.rcode & kRcodeMask));
}

struct DataWriter {
  WireWriter& w;

  Status operator()(const OpaqueData& d) const {
    w.bytes(d.data);
    return {};
  }
  Status operator()(const AData& d) const { return address(d.address, kIPv4Size); }
  Status operator()(const AaaaData& d) const { return address(d.address, kIPv6Size); }
  Status operator()(const CnameData& d) const { return writeName(w, d.target); }
  Status operator()(const SvcbData& d) const {
    w.u16(d.priority);
    if (auto status = writeName(w, d.target); !status) return status;
    for (const SvcParam& param : d.params) {
      if (param.value.size() > 0xFFFF) return badRdata();
      w.u16(param.key);
      w.u16(static_cast<std::uint16_t>(param.value.size()));
      w.bytes(param.value);
    }
    return {};
  }
  Status operator()(const CaaData& d) const {
    if (d.tag.size() > 0xFF) return badRdata();
    w.u8(d.flag);
    w.u8(static_cast<std::uint8_t>(d.tag.size()));
    w.text(d.tag);
    w.text(d.value);
    return {};
  }

  Status address(const std::vector<std::uint8_t>& bytes, std::size_t size) const {
    if (!bytes.empty() && bytes.size() != size) return badRdata();
    w.bytes(bytes);
    return {};
  }
};

Status writeRecord(WireWriter& w, const ResourceRecord& rr) {
  if (auto status = writeName(w, rr.name); !status) return status;
  w.u16(rr.type);
  w.u16(rr.rclass);
  w.u32(rr.ttl);
  const std::size_t lengthAt = w.size();
  w.u16(0);
  const std::size_t dataBegin = w.size();
  if (auto status = std::visit(DataWriter{w}, rr.data); !status) return status;
  const std::size_t length = w.size() - dataBegin;
  if (length > 0xFFFF) return badRdata();
  w.patch16(lengthAt, static_cast<std::uint16_t>(length));
  return {};
}

bool allValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune d = decodeRune(text);
    if (!d.valid) return false;
    text.remove_prefix(d.size);
  }
  return true;
}

// RFC 9460 section 7.2: the keys, in 2-octet network order, at least one.
bool isKeyList(std::span<const std::uint8_t> value) { return !value.empty() && value.size() % 2 == 0; }

bool isAddressList(std::span<const std::uint8_t> value, std::size_t size) {
  return !value.empty() && value.size() % size == 0;
}

}  // namespace

std::optional<std::vector<std::string>> splitAlpn(std::span<const std::uint8_t> value) {
  std::vector<std::string> ids;
  WireReader reader(value);
  while (!reader.empty()) {
    const auto id = reader.lengthPrefixed8();
    if (!id) return std::nullopt;
    ids.emplace_back(id->begin(), id->end());
  }
  return ids;
}

bool isWellFormed(const SvcParam& param) {
  const std::span<const std::uint8_t> value = param.value;
  switch (param.key) {
    case kSvcMandatory: return isKeyList(value);
    case kSvcAlpn: return splitAlpn(value).has_value();
    case kSvcNoDefaultAlpn: return value.empty();
    case kSvcPort: return value.size() == 2;
    case kSvcIpv4Hint: return isAddressList(value, kIPv4Size);
    case kSvcIpv6Hint: return isAddressList(value, kIPv6Size);
    case kSvcDohPath:
      return allValidUtf8(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    default: return true;
  }
}

Result<std::vector<std::uint8_t>> pack(const Message& message) {
  WireWriter w;
  w.u16(message.header.id);
  w.u16(flagsOf(message.header));
  const std::size_t counts[] = {message.question.size(), message.answer.size(), message.authority.size(),
                                message.additional.size()};
  for (const std::size_t count : counts) w.u16(static_cast<std::uint16_t>(count));
  for (const Question& q : message.question) {
    if (auto status = writeName(w, q.name); !status) return std::unexpected(status.error());
    w.u16(q.type);
    w.u16(q.qclass);
  }
  for (const auto* section : {&message.answer, &message.authority, &message.additional}) {
    for (const ResourceRecord& rr : *section) {
      if (auto status = writeRecord(w, rr); !status) return std::unexpected(status.error());
    }
  }
  // Every question and record takes more than one octet, so a count that
  // does not fit its 16 bits also makes the message too long.
  if (w.size() > kMaxMessageSize) return fail("dns: message too long");
  return w.take();
}

Result<Message> unpack(std::span<const std::uint8_t> wire) {
  WireReader reader(wire);
  auto head = readHeader(reader);
  if (!head) return std::unexpected(head.error());
  Message message;
  message.header = head->header;
  for (std::uint16_t i = 0; i < head->counts[0]; ++i) {
    auto q = readQuestion(reader);
    if (!q) return std::unexpected(q.error());
    message.question.push_back(std::move(*q));
  }
  if (auto s = readSection(reader, head->counts[1], message.answer); !s) return std::unexpected(s.error());
  if (auto s = readSection(reader, head->counts[2], message.authority); !s) return std::unexpected(s.error());
  if (auto s = readSection(reader, head->counts[3], message.additional); !s) return std::unexpected(s.error());
  // Octets after the last section are ignored.
  return message;
}

Result<Header> unpackHeader(std::span<const std::uint8_t> wire) {
  WireReader reader(wire);
  auto head = readHeader(reader);
  if (!head) return std::unexpected(head.error());
  return head->header;
}

std::uint16_t nextId() {
  std::uint8_t bytes[2];
  if (!fillRandom(bytes)) {
    // The kernel refused; the library's own source is the best left.
    std::random_device device;
    return static_cast<std::uint16_t>(device());
  }
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

bool isFqdn(std::string_view name) {
  if (name.empty() || name.back() != '.') return false;
  std::size_t backslashes = 0;
  for (std::size_t i = name.size() - 1; i > 0 && name[i - 1] == '\\'; --i) ++backslashes;
  return backslashes % 2 == 0;
}

namespace {

struct Mnemonic {
  std::uint16_t number;
  std::string_view name;
};

// The name of `number` in a table sorted by number, or nullopt.
template <std::size_t N>
std::optional<std::string_view> lookUpMnemonic(const Mnemonic (&table)[N], std::uint16_t number) {
  const auto* found = std::lower_bound(std::begin(table), std::end(table), number,
                                       [](const Mnemonic& m, std::uint16_t n) { return m.number < n; });
  if (found == std::end(table) || found->number != number) return std::nullopt;
  return found->name;
}

template <std::size_t N>
constexpr bool sortedByNumber(const Mnemonic (&table)[N]) {
  for (std::size_t i = 1; i < N; ++i) {
    if (table[i - 1].number >= table[i].number) return false;
  }
  return true;
}

// The IANA registry "Resource Record (RR) TYPEs" (RFC 6895 section 3.1),
// meta-types and query types included. 255 is "*" there; it is written ANY,
// as it is asked for.
constexpr Mnemonic kTypeNames[] = {
    {1, "A"},           {2, "NS"},          {3, "MD"},        {4, "MF"},          {5, "CNAME"},
    {6, "SOA"},         {7, "MB"},          {8, "MG"},        {9, "MR"},          {10, "NULL"},
    {11, "WKS"},        {12, "PTR"},        {13, "HINFO"},    {14, "MINFO"},      {15, "MX"},
    {16, "TXT"},        {17, "RP"},         {18, "AFSDB"},    {19, "X25"},        {20, "ISDN"},
    {21, "RT"},         {22, "NSAP"},       {23, "NSAP-PTR"}, {24, "SIG"},        {25, "KEY"},
    {26, "PX"},         {27, "GPOS"},       {28, "AAAA"},     {29, "LOC"},        {30, "NXT"},
    {31, "EID"},        {32, "NIMLOC"},     {33, "SRV"},      {34, "ATMA"},       {35, "NAPTR"},
    {36, "KX"},         {37, "CERT"},       {38, "A6"},       {39, "DNAME"},      {40, "SINK"},
    {41, "OPT"},        {42, "APL"},        {43, "DS"},       {44, "SSHFP"},      {45, "IPSECKEY"},
    {46, "RRSIG"},      {47, "NSEC"},       {48, "DNSKEY"},   {49, "DHCID"},      {50, "NSEC3"},
    {51, "NSEC3PARAM"}, {52, "TLSA"},       {53, "SMIMEA"},   {55, "HIP"},        {56, "NINFO"},
    {57, "RKEY"},       {58, "TALINK"},     {59, "CDS"},      {60, "CDNSKEY"},    {61, "OPENPGPKEY"},
    {62, "CSYNC"},      {63, "ZONEMD"},     {64, "SVCB"},     {65, "HTTPS"},      {66, "DSYNC"},
    {67, "HHIT"},       {68, "BRID"},       {99, "SPF"},      {100, "UINFO"},     {101, "UID"},
    {102, "GID"},       {103, "UNSPEC"},    {104, "NID"},     {105, "L32"},       {106, "L64"},
    {107, "LP"},        {108, "EUI48"},     {109, "EUI64"},   {128, "NXNAME"},    {249, "TKEY"},
    {250, "TSIG"},      {251, "IXFR"},      {252, "AXFR"},    {253, "MAILB"},     {254, "MAILA"},
    {255, "ANY"},       {256, "URI"},       {257, "CAA"},     {258, "AVC"},       {259, "DOA"},
    {260, "AMTRELAY"},  {261, "RESINFO"},   {262, "WALLET"},  {263, "CLA"},       {264, "IPN"},
    {32768, "TA"},      {32769, "DLV"},
};
static_assert(sortedByNumber(kTypeNames));

// The IANA registry "DNS RCODEs" (RFC 6895 section 2.3). 16 is BADVERS in an
// OPT record and BADSIG in a TSIG record; a response code is the OPT's.
constexpr Mnemonic kRcodeNames[] = {
    {0, "NOERROR"},   {1, "FORMERR"},  {2, "SERVFAIL"},  {3, "NXDOMAIN"}, {4, "NOTIMP"},
    {5, "REFUSED"},   {6, "YXDOMAIN"}, {7, "YXRRSET"},   {8, "NXRRSET"},  {9, "NOTAUTH"},
    {10, "NOTZONE"},  {11, "DSOTYPENI"}, {16, "BADVERS"}, {17, "BADKEY"}, {18, "BADTIME"},
    {19, "BADMODE"},  {20, "BADNAME"}, {21, "BADALG"},   {22, "BADTRUNC"}, {23, "BADCOOKIE"},
};
static_assert(sortedByNumber(kRcodeNames));

}  // namespace

std::string typeName(std::uint16_t type) {
  if (const auto name = lookUpMnemonic(kTypeNames, type)) return std::string(*name);
  return format("TYPE%d", {static_cast<int>(type)});
}

std::string rcodeName(std::uint16_t rcode) {
  if (const auto name = lookUpMnemonic(kRcodeNames, rcode)) return std::string(*name);
  return format("RCODE%d", {static_cast<int>(rcode)});
}

bool namesEqual(std::string_view a, std::string_view b) {
  // Compare the octets of the labels, so that "\065" equals "a" and a name
  // given with a final dot equals the one without.
  const auto labelsA = parseName(a);
  const auto labelsB = parseName(b);
  if (!labelsA || !labelsB) return ascii::equalFold(a, b);
  if (labelsA->size() != labelsB->size()) return false;
  for (std::size_t i = 0; i < labelsA->size(); ++i) {
    if (!ascii::equalFold((*labelsA)[i], (*labelsB)[i])) return false;
  }
  return true;
}

}  // namespace quillfern::dns
