// What an OpenConnect server sends: the authentication answers and their
// XML forms, the CONNECT reply headers, and the CSTP packet stream. The
// first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "vpn/openconnect/oc_codec.h"

namespace {
struct Sink final : vc::vpn::oc::CstpSink {
  size_t bytes = 0;
  int packets = 0;
  void on_packet(uint8_t type, const uint8_t* payload, size_t length) override {
    bytes += length + type + (length > 0 ? payload[length - 1] : 0);
    ++packets;
  }
  bool keep_going() override { return packets < 10000; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 70000) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      vc::vpn::oc::Cookies jar;
      if (!vc::vpn::oc::response_complete(text)) break;
      vc::vpn::oc::AuthResponse r = vc::vpn::oc::read_auth_response(text, jar);
      std::string path = "/auth";
      vc::vpn::oc::AuthDecision d = vc::vpn::oc::decide(r.body, "u&<>", "p\"'", path);
      std::string doc = vc::vpn::oc::credentials_document("DEV", "u&<>", "p\"'", d);
      (void)vc::vpn::oc::credentials_request("h", path, jar, doc);
      break;
    }
    case 1: {
      vc::vpn::oc::TunnelParams p;
      (void)vc::vpn::oc::status_of(text);
      vc::vpn::oc::read_connect_headers(text.substr(0, vc::vpn::oc::header_end(text)), p);
      break;
    }
    default: {
      Sink sink;
      bool bad = false;
      size_t used = vc::vpn::oc::cstp_parse(data + 1, size - 1, sink, &bad);
      if (used > size - 1) __builtin_trap();
      break;
    }
  }
  return 0;
}
