// Decrypted HTTP from either side of an intercepted connection: the head
// parser, the header and body rewrite, and the connection handler fed in
// pieces. A rebuilt head must read back as the same head.
#include <cstdint>
#include <string_view>

#include "interception/http_interceptor.h"
#include "interception/http_message.h"
#include "interception/rewrite.h"

namespace {

using namespace vindle::interception;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

const RewriteEngine& rules() {
  static const RewriteEngine engine = [] {
    RewriteEngine e;
    e.add_rule({"h", RewriteRule::Action::replace_header, "content-type", "text/x"});
    e.add_rule({"b", RewriteRule::Action::replace_body, "(a+)b?", "<$1\\$>"});
    e.add_rule({"e", RewriteRule::Action::replace_body, "x*", "-"});
    return e;
  }();
  return engine;
}

template <typename Message>
void round_trip(const Parsed<Message>& p, Parsed<Message> (*parse)(std::span<const std::uint8_t>)) {
  if (p.status != ParseStatus::ok) return;
  Message head = p.message;
  head.body.clear();
  auto again = parse(serialize(head));
  check(again.status == ParseStatus::ok);
  check(again.message == head);
}

Parsed<HttpResponse> parse_response_only(std::span<const std::uint8_t> b) { return parse_response(b); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the direction and the size of the pieces.
  bool client = (data[0] & 0x80) != 0;
  std::size_t piece = (data[0] & 0x7F) + 1;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);

  auto request = parse_request(bytes);
  round_trip(request, &parse_request);
  auto response = parse_response(bytes);
  round_trip(response, &parse_response_only);

  if (request.status == ParseStatus::ok) {
    rewrite(rules(), request.message, true);
    check(parse_request(serialize(request.message)).status == ParseStatus::ok);
  }
  if (response.status == ParseStatus::ok) {
    rewrite(rules(), response.message, true);
    check(parse_response(serialize(response.message)).status == ParseStatus::ok);
  }

  HttpInterceptor handler({.rewrite = &rules()});
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    auto out = client ? handler.from_client(part) : handler.from_server(part);
    check(handler.held_bytes() <= kMaxHeadBytes + kMaxHeldBody + piece);
    if (out.end != ChunkOutcome::End::none) break;
  }
  return 0;
}
