#include "dns/pinned_http_response.h"

#include <string_view>

#include "http1_codec/chunk.h"
#include "http1_codec/head.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

namespace {

namespace http1 = vc::http1;

ParsedResponse state(ParsedResponse::State s) {
  ParsedResponse r;
  r.state = s;
  return r;
}

}  // namespace

// The head and its framing come from the shared HTTP/1 head codec, the
// chunks from its chunk scanner: whatever they refuse is malformed here.
ParsedResponse parseResponse(std::span<const std::uint8_t> b, bool closed) {
  using S = ParsedResponse::State;
  const auto waiting = closed ? S::malformed : S::incomplete;
  std::string_view bytes(reinterpret_cast<const char*>(b.data()), b.size());
  http1::Message m = http1::read_message_head(bytes, true);
  if (m.head.status == http1::HeadStatus::kIncomplete) return state(waiting);
  if (m.head.status == http1::HeadStatus::kRefused) return state(S::malformed);
  if (!isValidUTF8(bytes.substr(0, m.head.size))) return state(S::malformed);
  http1::StatusLine status;
  if (!http1::parse_status_line(m.head.start_line, status) || status.major != 1) return state(S::malformed);

  ParsedResponse r;
  r.status = status.code;
  for (const auto& f : m.head.fields) r.headers[std::string(f.name)] = std::string(f.value);

  bool http11 = status.minor == 1;
  if (const auto* connection = http1::find_field(m.head.fields, "Connection")) {
    std::string v = ascii::toLower(connection->value);
    r.keepAlive = v.find("keep-alive") != std::string::npos || (http11 && v.find("close") == std::string::npos);
  } else {
    r.keepAlive = http11;
  }

  const std::size_t at = m.head.size;
  const bool bodiless = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  switch (m.framing.kind) {
    case http1::BodyKind::kChunked: {
      http1::ChunkScanner chunks;
      std::size_t used = 0;
      std::string decoded;
      auto result = chunks.scan(b.data() + at, b.size() - at, used, &decoded);
      if (result == http1::ChunkScanner::Result::kMalformed) return state(S::malformed);
      if (result == http1::ChunkScanner::Result::kMore) return state(waiting);
      r.body.assign(decoded.begin(), decoded.end());
      r.trailingBytes = at + used < b.size();
      break;
    }
    case http1::BodyKind::kLength: {
      auto n = static_cast<std::size_t>(m.framing.length);
      if (b.size() - at < n) return state(waiting);
      r.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
      r.trailingBytes = at + n < b.size();
      break;
    }
    case http1::BodyKind::kNone:  // Content-Length: 0
      r.trailingBytes = at < b.size();
      break;
    case http1::BodyKind::kUntilClose:
      if (bodiless) {
        r.trailingBytes = at < b.size();
        break;
      }
      if (!closed) return state(S::incomplete);
      r.body.assign(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
      r.keepAlive = false;
      break;
  }
  r.state = S::complete;
  return r;
}

}  // namespace vindle::dns
