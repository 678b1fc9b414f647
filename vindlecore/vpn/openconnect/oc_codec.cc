#include "vpn/openconnect/oc_codec.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "support/hex.h"
#include "http1_codec/chunk.h"
#include "http1_codec/head.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vc::vpn::oc {

namespace {

constexpr const char* kSlotNames[kCookieSlots] = {"webvpn", "webvpnlogin", "webvpncontext", "webvpnLang",
                                                  "webvpnSharePoint"};
constexpr const char* kUserAgent = "User-Agent: AnyConnect Apple 4.10.06079\r\n";
constexpr size_t kMaxDocument = 4096;

unsigned long decimal(std::string_view v) {
  unsigned long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > 0xFFFFFFFFul) return 0xFFFFFFFFul;
  }
  return n;
}

uint16_t u16(std::string_view v) {
  unsigned long n = decimal(v);
  return n > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(n);
}

bool parse_v4(std::string_view v, uint8_t out[4]) {
  char text[64];
  size_t n = v.size() < sizeof text - 1 ? v.size() : sizeof text - 1;
  memcpy(text, v.data(), n);
  text[n] = '\0';
  return inet_pton(AF_INET, text, out) == 1;
}

std::string common_headers(size_t body_length) {
  return "X-CSTP-Version: 1\r\nX-Transcend-Version: 1\r\nX-Aggregate-Auth: 1\r\nX-AnyConnect-Platform: ios\r\n"
         "X-Cisco-No-Cache: 1\r\nContent-Length: " +
         std::to_string(body_length) + "\r\nContent-Type: application/xml\r\n\r\n";
}

std::string document_head(std::string_view type, std::string_view device) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config-auth client=\"vpn\" type=\"";
  d.append(type);
  d += "\" aggregate-auth-version=\"2\"><version who=\"vpn\">VindleProxy OpenConnect</version>"
       "<device-id computer-name=\"iPhone\" device-type=\"iPhone\" platform-version=\"17.0\" unique-id=\"";
  d.append(xml_escape(device, 128));
  d += "\"></device-id>";
  return d;
}

void append_bounded(std::string& doc, std::string_view part) {
  if (doc.size() < kMaxDocument) doc.append(part);
}

}  // namespace

std::string device_id(const uint8_t r[16]) {
  vindle::Uuid::Bytes b;
  memcpy(b.data(), r, b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return vindle::Uuid(b).string();
}

std::string xml_escape(std::string_view text, size_t cap) {
  std::string out;
  for (char c : text) {
    if (cap < out.size() + 9) break;
    const char* e = nullptr;
    switch (c) {
      case '&': e = "&amp;"; break;
      case '<': e = "&lt;"; break;
      case '>': e = "&gt;"; break;
      case '"': e = "&quot;"; break;
      case '\'': e = "&apos;"; break;
      default: break;
    }
    if (e == nullptr) {
      out += c;
    } else {
      if (out.size() + strlen(e) + 1 > cap) break;
      out += e;
    }
  }
  return out;
}

std::string cookie_header(const Cookies& cookies) {
  constexpr size_t kMax = 2047;
  std::string out;
  for (size_t i = 0; i < kCookieSlots; ++i) {
    if (cookies.slot[i].empty()) continue;
    std::string pair = (out.empty() ? "" : "; ") + std::string(kSlotNames[i]) + "=" + cookies.slot[i];
    if (out.size() + pair.size() > kMax) {
      out += pair.substr(0, kMax - out.size());
      break;
    }
    out += pair;
  }
  return out;
}

std::string init_request(std::string_view host, std::string_view device) {
  std::string body = document_head("init", device) + "</config-auth>";
  std::string r = "POST / HTTP/1.1\r\nHost: ";
  r.append(host);
  r += "\r\n";
  r += kUserAgent;
  return r + common_headers(body.size()) + body;
}

namespace {

// The answer's head, read by the shared HTTP/1 codec within kMaxResponse.
http1::Message read_answer(std::string_view bytes) { return http1::read_message_head(bytes, false, kMaxResponse); }

// The body after the head of `m`: 1 once all of it is in (put into `body`
// when given), 0 while more is due, -1 when its chunks are malformed.
int answer_body(std::string_view bytes, const http1::Message& m, std::string* body) {
  std::string_view rest = bytes.substr(m.head.size);
  if (m.framing.kind == http1::BodyKind::kChunked) {
    http1::ChunkScanner chunks(kMaxResponse);
    size_t used = 0;
    std::string decoded;
    auto r = chunks.scan(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), used,
                         body != nullptr ? &decoded : nullptr);
    if (r == http1::ChunkScanner::Result::kMalformed) return -1;
    if (r == http1::ChunkScanner::Result::kMore) return 0;
    if (body != nullptr) *body = decoded.substr(0, kMaxResponse);
    return 1;
  }
  // A Content-Length of 0 frames an empty body; without one the body is what came.
  if (m.framing.kind == http1::BodyKind::kLength || http1::framing_fields(m.head.fields).length_lines > 0) {
    if (rest.size() < m.framing.length) return 0;
    rest = rest.substr(0, static_cast<size_t>(m.framing.length));
  }
  if (body != nullptr) *body = std::string(rest.substr(0, kMaxResponse));
  return 1;
}

}  // namespace

size_t header_end(std::string_view bytes) {
  http1::Head head = http1::read_head(bytes, kMaxResponse);
  return head.status == http1::HeadStatus::kOk ? head.size : 0;
}

bool head_refused(std::string_view bytes) {
  return http1::read_head(bytes, kMaxResponse).status == http1::HeadStatus::kRefused;
}

bool response_complete(std::string_view bytes) {
  http1::Message m = read_answer(bytes);
  if (m.head.status == http1::HeadStatus::kIncomplete) return false;
  if (m.head.status == http1::HeadStatus::kRefused) return true;  // whole enough to be refused
  return answer_body(bytes, m, nullptr) != 0;
}

int status_of(std::string_view bytes) {
  http1::Head head = http1::read_head(bytes, kMaxResponse);
  if (head.status == http1::HeadStatus::kRefused) return -1;
  // Before the head is whole, its first line alone.
  std::string_view line = head.status == http1::HeadStatus::kOk ? head.start_line : bytes.substr(0, bytes.find('\r'));
  http1::StatusLine status;
  if (!http1::parse_status_line(line, status) || status.major != 1) return -1;
  return status.code;
}

AuthResponse read_auth_response(std::string_view bytes, Cookies& jar) {
  AuthResponse r;
  http1::Message m = read_answer(bytes);
  if (m.head.status != http1::HeadStatus::kOk) return r;
  http1::StatusLine status;
  if (!http1::parse_status_line(m.head.start_line, status) || status.major != 1) return r;
  for (const auto& f : m.head.fields) {
    if (!vindle::ascii::equalsIgnoringCase(f.name, "Set-Cookie")) continue;
    size_t eq = f.value.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = f.value.substr(0, eq);
    std::string_view value = f.value.substr(eq + 1);
    value = value.substr(0, value.find(';'));
    for (size_t i = 0; i < kCookieSlots; ++i) {
      if (name == kSlotNames[i]) jar.slot[i] = std::string(value.substr(0, 511));
    }
  }
  if (answer_body(bytes, m, &r.body) < 0) return r;
  r.status = status.code;
  return r;
}

AuthDecision decide(std::string_view body, std::string_view user, std::string_view password, std::string& path) {
  AuthDecision d;
  std::string type;
  if (size_t t = body.find("type"); t != std::string_view::npos) {
    size_t i = t + 4;
    while (i < body.size() && (body[i] == ' ' || body[i] == '=')) ++i;
    if (i < body.size() && body[i] == '"') ++i;
    size_t e = body.find('"', i);
    type = std::string(body.substr(i, (e == std::string_view::npos ? body.size() : e) - i).substr(0, 63));
  }
  if (size_t a = body.find("action="); a != std::string_view::npos) {
    size_t q1 = body.find('"', a);
    if (q1 != std::string_view::npos) {
      size_t q2 = body.find('"', q1 + 1);
      if (q2 != std::string_view::npos) path = std::string(body.substr(q1 + 1, q2 - q1 - 1).substr(0, 255));
    }
  }
  bool success = body.find("id=\"success\"") != std::string_view::npos;
  if (type == "complete" || type == "auth-complete") d.authenticated = true;
  else if (type != "auth-request" && success) d.authenticated = true;
  if (d.authenticated) return d;
  bool ask_user = body.find("name=\"username\"") != std::string_view::npos;
  bool ask_password = body.find("name=\"password\"") != std::string_view::npos;
  bool neither = !ask_user && !ask_password;
  d.send_user = !user.empty() && (ask_user || neither);
  d.send_password = !password.empty() && (ask_password || neither);
  return d;
}

std::string credentials_document(std::string_view device, std::string_view user, std::string_view password,
                                 const AuthDecision& d) {
  std::string doc = document_head("auth-reply", device);
  append_bounded(doc, "<auth>");
  if (d.send_user) append_bounded(doc, "<username>" + xml_escape(user, 256) + "</username>");
  if (d.send_password) append_bounded(doc, "<password>" + xml_escape(password, 512) + "</password>");
  append_bounded(doc, "</auth>");
  append_bounded(doc, "</config-auth>");
  return doc;
}

std::string credentials_request(std::string_view host, std::string_view path, const Cookies& cookies,
                                const std::string& document) {
  std::string r = "POST ";
  r.append(path);
  r += " HTTP/1.1\r\nHost: ";
  r.append(host);
  r += "\r\n";
  r += kUserAgent;
  std::string c = cookie_header(cookies);
  if (!c.empty()) r += "Cookie: " + c + "\r\n";
  return r + common_headers(document.size()) + document;
}

std::string connect_request(std::string_view host, const Cookies& cookies, const uint8_t secret[48]) {
  std::string hex = vindle::hexEncode(secret, 48, vindle::HexCase::upper);
  std::string r = "CONNECT /CSCOSSLC/tunnel HTTP/1.1\r\nHost: ";
  r.append(host);
  r += "\r\n";
  r += kUserAgent;
  r += "Cookie: " + cookie_header(cookies) + "\r\n";
  r += "X-CSTP-Version: 1\r\nX-Transcend-Version: 1\r\nX-CSTP-Hostname: iPhone\r\n"
       "X-CSTP-Address-Type: IPv6,IPv4\r\nX-CSTP-Full-IPv6-Capability: true\r\nX-CSTP-MTU: 1399\r\n"
       "X-CSTP-Base-MTU: 1399\r\nX-DTLS-Master-Secret: " +
       hex +
       "\r\nX-DTLS12-CipherSuite: ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
       "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:AES128-GCM-SHA256\r\n\r\n";
  // The secret's hex copy is wiped with the local string's buffer.
  volatile char* p = hex.data();
  for (size_t i = 0; i < hex.size(); ++i) p[i] = 0;
  return r;
}

uint16_t cipher_id(std::string_view name) {
  static constexpr struct {
    const char* name;
    uint16_t id;
  } kSuites[] = {{"ECDHE-ECDSA-AES256-GCM-SHA384", 0xC02C}, {"ECDHE-RSA-AES256-GCM-SHA384", 0xC030},
                 {"ECDHE-ECDSA-AES128-GCM-SHA256", 0xC02B}, {"ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
                 {"AES128-GCM-SHA256", 0x009C},             {"AES256-GCM-SHA384", 0x009D}};
  for (const auto& s : kSuites) {
    if (name == s.name) return s.id;
  }
  return 0;
}

void read_connect_headers(std::string_view head, TunnelParams& p) {
  p.mtu = 1399;
  p.dns_count = 0;
  memset(p.netmask, 255, 4);
  http1::Head h = http1::read_head(head, kMaxResponse);
  if (h.status != http1::HeadStatus::kOk) return;
  for (const auto& f : h.fields) {
    auto named = [&](std::string_view name) { return vindle::ascii::equalsIgnoringCase(f.name, name); };
    const std::string_view value = f.value;
    if (named("X-CSTP-Address-IP6")) {
      std::string_view v = value;
      v = v.substr(0, v.find_first_of("/ "));
      if (v.empty() || v.size() > 63) continue;
      char text[64];
      memcpy(text, v.data(), v.size());
      text[v.size()] = '\0';
      if (inet_pton(AF_INET6, text, p.ipv6) == 1) p.has_ipv6 = true;
    } else if (named("X-CSTP-Address")) {
      uint8_t a[4];
      if (parse_v4(value, a)) memcpy(p.ipv4, a, 4);
    } else if (named("X-CSTP-Netmask")) {
      uint8_t a[4];
      if (parse_v4(value, a)) memcpy(p.netmask, a, 4);
    } else if (named("X-CSTP-DNS")) {
      uint8_t a[4];
      if (p.dns_count < 4 && parse_v4(value, a)) memcpy(p.dns[p.dns_count++], a, 4);
    } else if (named("X-CSTP-MTU")) {
      uint16_t m = u16(value);
      if (m > 0) p.mtu = m;
    } else if (named("X-CSTP-Keepalive")) {
      p.keepalive = u16(value);
    } else if (named("X-CSTP-DPD")) {
      p.dpd = u16(value);
    } else if (named("X-DTLS-Port")) {
      p.dtls_port = u16(value);
    } else if (named("X-DTLS-Keepalive")) {
      p.dtls_keepalive = u16(value);
    } else if (named("X-DTLS-DPD")) {
      p.dtls_dpd = u16(value);
    } else if (named("X-DTLS-Session-ID")) {
      std::string_view v = value;
      size_t n = 0;
      for (size_t i = 0; i + 1 < v.size() && n < sizeof p.session_id; i += 2) {
        int hi = vindle::hexDigitValue(v[i]), lo = vindle::hexDigitValue(v[i + 1]);
        if (hi < 0 || lo < 0) break;
        p.session_id[n++] = static_cast<uint8_t>(hi << 4 | lo);
      }
      p.session_id_len = n;
    } else if (named("X-DTLS12-CipherSuite") || named("X-DTLS-CipherSuite")) {
      std::string_view v = value;
      v = v.substr(0, v.find_first_of(": "));
      if (v.size() > 63) continue;
      if (uint16_t id = cipher_id(v)) p.cipher = id;
    }
  }
}

void cstp_header(uint8_t out[kCstpHeader], size_t payload_length, uint8_t type) {
  out[0] = 'S';
  out[1] = 'T';
  out[2] = 'F';
  out[3] = 1;
  out[4] = static_cast<uint8_t>(payload_length >> 8);
  out[5] = static_cast<uint8_t>(payload_length);
  out[6] = type;
  out[7] = 0;
}

size_t cstp_parse(const uint8_t* bytes, size_t length, CstpSink& sink, bool* bad_magic) {
  size_t at = 0;
  *bad_magic = false;
  while (length - at >= kCstpHeader && sink.keep_going()) {
    const uint8_t* h = bytes + at;
    if (h[0] != 'S' || h[1] != 'T' || h[2] != 'F' || h[3] != 1) {
      *bad_magic = true;
      return length;
    }
    size_t n = static_cast<size_t>(h[4]) << 8 | h[5];
    if (length - at < kCstpHeader + n) break;
    sink.on_packet(h[6], h + kCstpHeader, n);
    at += kCstpHeader + n;
  }
  return at;
}

}  // namespace vc::vpn::oc
