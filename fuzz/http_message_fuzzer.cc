// Decrypted HTTP from either side of an intercepted connection through the
// interception server's handler (the engine's HTTP relay over memory) with
// header and body rules, fed in pieces: whatever comes, it never holds more
// than its limits allow.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "interception/http_interceptor.h"
#include "interception/rewrite.h"

namespace {

using namespace vindle::interception;

using vc::fuzz::check;

const RewriteEngine& rules() {
  static const RewriteEngine* engine = [] {
    auto* e = new RewriteEngine;
    e->add_rule({"h", RewriteRule::Action::replace_header, "content-type", "text/x"});
    e->add_rule({"b", RewriteRule::Action::replace_body, "(a+)b?", "<$1\\$>"});
    e->add_rule({"e", RewriteRule::Action::replace_body, "x*", "-"});
    return e;
  }();
  return *engine;
}

// The relay's capture budget, and what one call may leave unread.
constexpr std::size_t kMostHeld = (6u << 20) + (1u << 20);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte chooses the direction and the size of the pieces.
  bool client = (data[0] & 0x80) != 0;
  std::size_t piece = (data[0] & 0x7F) + 1;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);

  HttpInterceptor handler({.rewrite = &rules()});
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    auto part = bytes.subspan(at, std::min(piece, bytes.size() - at));
    auto out = client ? handler.from_client(part) : handler.from_server(part);
    check(handler.held_bytes() <= kMostHeld);
    if (out.end != ChunkOutcome::End::none) break;
  }
  return 0;
}
