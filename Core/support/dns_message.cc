#include "support/dns_message.h"

namespace vindle::dnsmsg {
namespace {

// Label kinds in the top two bits of a length byte.
constexpr std::uint8_t kPointer = 0xC0;
constexpr std::uint8_t kKindMask = 0xC0;
// A name has at most 127 labels; more hops than that is no name.
constexpr int kMaxHops = 127;

}  // namespace

std::uint16_t readU16(Bytes m, std::size_t at) { return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]); }

std::uint32_t readU32(Bytes m, std::size_t at) {
  return static_cast<std::uint32_t>(readU16(m, at)) << 16 | readU16(m, at + 2);
}

std::optional<Header> readHeader(Bytes m) {
  if (m.size() < kHeaderSize) return std::nullopt;
  return Header{readU16(m, 0), readU16(m, 2), readU16(m, 4), readU16(m, 6), readU16(m, 8), readU16(m, 10)};
}

std::string Name::text() const {
  std::string out;
  for (std::string_view label : labels) {
    if (!out.empty()) out += '.';
    out += label;
  }
  return out;
}

std::optional<Name> readName(Bytes m, std::size_t offset) {
  Name name;
  std::size_t at = offset;
  std::size_t floor = offset;  // a pointer must lead before this
  std::size_t wire = 1;        // the root's zero byte
  bool jumped = false;
  for (int hops = 0;;) {
    if (at >= m.size()) return std::nullopt;
    std::uint8_t length = m[at];
    if (length == 0) {
      if (!jumped) name.end = at + 1;
      return name;
    }
    if ((length & kKindMask) == kPointer) {
      if (at + 2 > m.size() || ++hops > kMaxHops) return std::nullopt;
      std::size_t target = readU16(m, at) & 0x3FFF;
      if (target >= floor) return std::nullopt;
      if (!jumped) {
        name.end = at + 2;
        name.compressed = true;
        jumped = true;
      }
      at = floor = target;
      continue;
    }
    if ((length & kKindMask) != 0) return std::nullopt;
    if (at + 1 + length > m.size()) return std::nullopt;
    wire += 1 + length;
    if (wire > kMaxNameLength) return std::nullopt;
    name.labels.emplace_back(reinterpret_cast<const char*>(m.data() + at + 1), length);
    at += 1 + length;
  }
}

std::optional<std::size_t> skipName(Bytes m, std::size_t offset) {
  std::size_t at = offset;
  std::size_t wire = 1;
  for (;;) {
    if (at >= m.size()) return std::nullopt;
    std::uint8_t length = m[at];
    if (length == 0) return at + 1;
    if ((length & kKindMask) == kPointer) {
      if (at + 2 > m.size()) return std::nullopt;
      return at + 2;
    }
    if ((length & kKindMask) != 0 || at + 1 + length > m.size()) return std::nullopt;
    wire += 1 + length;
    if (wire > kMaxNameLength) return std::nullopt;
    at += 1 + length;
  }
}

MessageReader::MessageReader(Bytes message) : message_(message), header_(readHeader(message)) {
  if (header_) questionsLeft_ = header_->questions;
}

std::optional<Question> MessageReader::nextQuestion() {
  if (!header_ || malformed_ || questionsLeft_ == 0) return std::nullopt;
  auto name = readName(message_, at_);
  if (!name || name->end + 4 > message_.size()) {
    malformed_ = true;
    return std::nullopt;
  }
  Question q;
  q.offset = at_;
  q.type = readU16(message_, name->end);
  q.klass = readU16(message_, name->end + 2);
  q.end = name->end + 4;
  q.name = std::move(*name);
  at_ = q.end;
  --questionsLeft_;
  return q;
}

std::optional<Record> MessageReader::fail() {
  malformed_ = true;
  return std::nullopt;
}

std::optional<Record> MessageReader::nextRecord() {
  while (questionsLeft_ > 0 && nextQuestion()) {
  }
  if (!header_ || malformed_) return std::nullopt;
  unsigned answers = header_->answers;
  unsigned authorities = header_->authorities;
  if (recordsRead_ >= answers + authorities + header_->additionals) return std::nullopt;
  auto nameEnd = skipName(message_, at_);
  if (!nameEnd || *nameEnd + 10 > message_.size()) return fail();
  Record r;
  r.section = recordsRead_ < answers                 ? Section::answer
              : recordsRead_ < answers + authorities ? Section::authority
                                                     : Section::additional;
  r.offset = at_;
  r.type = readU16(message_, *nameEnd);
  r.klass = readU16(message_, *nameEnd + 2);
  r.ttl = readU32(message_, *nameEnd + 4);
  std::size_t length = readU16(message_, *nameEnd + 8);
  r.dataOffset = *nameEnd + 10;
  if (r.dataOffset + length > message_.size()) return fail();
  r.data = message_.subspan(r.dataOffset, length);
  r.end = r.dataOffset + length;
  at_ = r.end;
  ++recordsRead_;
  return r;
}

}  // namespace vindle::dnsmsg
