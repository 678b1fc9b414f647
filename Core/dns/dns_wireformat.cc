#include "dns/dns_wireformat.h"

#include <sys/random.h>

#include <cstdio>

#include "support/dns_message.h"

namespace vindle::dns::wire {

namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 255;

std::uint16_t randomId() {
  std::uint16_t id = 0;
  if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) {
    // The kernel's pool is always there after boot; this keeps the compiler honest.
    id = 0;
  }
  return id;
}

std::uint16_t u16(ByteView m, std::size_t at) { return dnsmsg::readU16(m, at); }

// Hands every answer record to `visit` until it returns false; false when the
// message was damaged before the answers ended.
template <class Visit>
bool walkAnswers(ByteView m, Visit visit) {
  dnsmsg::MessageReader reader(m);
  while (auto record = reader.nextRecord()) {
    if (record->section != dnsmsg::Section::answer) return true;
    if (!visit(*record)) return true;
  }
  return !reader.malformed();
}

}  // namespace

std::optional<Bytes> makeQuery(std::string_view name, std::uint16_t type, std::optional<std::uint16_t> id, bool edns) {
  Bytes qname;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (!label.empty()) {
      if (label.size() > kMaxLabel) return std::nullopt;
      qname.push_back(static_cast<std::uint8_t>(label.size()));
      qname.insert(qname.end(), label.begin(), label.end());
      if (qname.size() + 1 > kMaxName) return std::nullopt;
    }
    start = dot + 1;
  }
  qname.push_back(0);
  std::uint16_t ident = id ? *id : randomId();
  Bytes q{static_cast<std::uint8_t>(ident >> 8), static_cast<std::uint8_t>(ident), 0x01, 0x00, 0x00, 0x01,
          0x00, 0x00, 0x00, 0x00, 0x00, static_cast<std::uint8_t>(edns ? 1 : 0)};
  q.insert(q.end(), qname.begin(), qname.end());
  q.push_back(static_cast<std::uint8_t>(type >> 8));
  q.push_back(static_cast<std::uint8_t>(type));
  q.push_back(0x00);
  q.push_back(0x01);
  if (edns) {
    // Root owner, type OPT (41), class = 4096-byte payload, TTL 0, no data.
    const std::uint8_t opt[] = {0x00, 0x00, 0x29, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    q.insert(q.end(), std::begin(opt), std::end(opt));
  }
  return q;
}

std::vector<std::string> records(ByteView m, std::uint16_t type, const Transform& transform) {
  std::vector<std::string> out;
  walkAnswers(m, [&](const dnsmsg::Record& a) {
    if (a.type == type) {
      if (auto text = transform(a.data)) out.push_back(std::move(*text));
    }
    return true;
  });
  return out;
}

std::vector<std::string> aRecords(ByteView m) { return records(m, kTypeA, ipv4Text); }
std::vector<std::string> aaaaRecords(ByteView m) { return records(m, kTypeAAAA, ipv6Text); }
std::vector<std::string> addressRecords(ByteView m, std::uint16_t type) {
  return type == kTypeAAAA ? aaaaRecords(m) : aRecords(m);
}

std::optional<std::string> ipv4Text(ByteView r) {
  if (r.size() != 4) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", r[0], r[1], r[2], r[3]);
  return std::string(text);
}

std::optional<std::string> ipv6Text(ByteView r) {
  if (r.size() != 16) return std::nullopt;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(r[2 * g] << 8 | r[2 * g + 1]));
    if (g) out += ':';
    out += text;
  }
  return out;
}

std::optional<Bytes> echParameter(ByteView m, std::size_t start, std::size_t length) {
  if (start + length > m.size()) return std::nullopt;
  ByteView r = m.subspan(start, length);
  if (r.size() < 2) return std::nullopt;
  auto target = dnsmsg::skipName(r, 2);  // after SvcPriority
  if (!target) return std::nullopt;
  std::size_t at = *target;
  while (true) {
    if (at + 4 > r.size()) return std::nullopt;
    std::uint16_t key = u16(r, at);
    std::size_t len = u16(r, at + 2);
    at += 4;
    if (at + len > r.size()) return std::nullopt;
    if (key == kSvcParamECH) {
      if (len == 0) return std::nullopt;
      return Bytes(r.begin() + static_cast<std::ptrdiff_t>(at), r.begin() + static_cast<std::ptrdiff_t>(at + len));
    }
    at += len;
  }
}

std::optional<Bytes> echConfigList(ByteView m) {
  std::optional<Bytes> found;
  bool intact = walkAnswers(m, [&](const dnsmsg::Record& a) {
    if (a.type == kTypeHTTPS) found = echParameter(m, a.dataOffset, a.data.size());
    return !found;
  });
  if (!intact && !found) return std::nullopt;
  return found;
}

std::optional<std::uint16_t> messageId(ByteView m) {
  auto header = dnsmsg::readHeader(m);
  if (!header) return std::nullopt;
  return header->id;
}

std::optional<int> responseCode(ByteView m) {
  auto header = dnsmsg::readHeader(m);
  if (!header) return std::nullopt;
  return header->responseCode();
}

bool answersQuery(ByteView reply, ByteView query) {
  auto replied = dnsmsg::readHeader(reply);
  auto asked = dnsmsg::readHeader(query);
  if (!replied || !asked || replied->id != asked->id || !replied->response()) return false;
  if (replied->questions != 1 || asked->questions != 1) return false;
  auto name = dnsmsg::skipName(query, kHeaderSize);
  if (!name || *name + 4 > query.size()) return false;
  std::size_t end = *name + 4;
  if (reply.size() < end) return false;
  for (std::size_t i = kHeaderSize; i < end; ++i) {
    std::uint8_t a = reply[i], b = query[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<std::uint8_t>(a | 0x20);
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b | 0x20);
    if (a != b) return false;
  }
  return true;
}

}  // namespace vindle::dns::wire
