// The request reader of the local-network servers and what they answer: the
// first byte chooses the read size, the rest is what the peer sends.
#include <cstdint>
#include <string>
#include <string_view>

#include "lan/answers.h"
#include "lan/upload_gate.h"
#include "support/clock.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t split = 1 + data[0] % 97;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (bool headOnly : {false, true}) {
    vindle::lan::RequestReader reader(headOnly ? vindle::lan::headOnlyLimits() : vindle::lan::uploadLimits());
    std::size_t at = 0;
    while (reader.state() == vindle::lan::ReadState::more && at < input.size()) {
      std::size_t n = std::min({split, reader.want(), input.size() - at});
      if (n == 0) __builtin_trap();  // a reader that wants more must take a byte
      reader.feed(input.substr(at, n));
      at += n;
    }
    reader.finish();
    if (reader.head().size() > reader.data().size() || reader.body().size() > reader.data().size()) __builtin_trap();
    if (headOnly) {
      std::string path = vindle::lan::requestPath(reader.data());
      vindle::lan::CertificateSource certificates{[] { return std::optional<std::string>("DER"); },
                                                  [] { return std::optional<std::string>(); }};
      (void)vindle::lan::answerCertificate(path, certificates);
      vindle::lan::ExportSource exports{"0123456789abcdef0123456789abcdef", [] { return std::string("log"); },
                                        [] { return std::pair<std::string, std::size_t>("[]", 0); }};
      (void)vindle::lan::answerLogExport(path, exports);
    } else {
      vindle::lan::UploadGate gate(vindle::systemClock(), [] { return std::string("123456"); });
      std::string reply = vindle::lan::answerUpload(reader, "192.0.2.1", gate, [](std::string_view text) {
        return !text.empty();
      });
      if (reply.rfind("HTTP/1.1 ", 0) != 0) __builtin_trap();
    }
  }
  return 0;
}
