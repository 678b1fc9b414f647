// The leak check's answer: a JSON body from a web endpoint, read for the
// address of the resolver that asked it.
#include <cstdint>
#include <string_view>

#include "dns/dns_diagnostics.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  if (auto address = vindle::dns::DNSDiagnostics::leakAnswerAddress(body)) {
    vc::fuzz::check(address->size() <= size);
  }
  return 0;
}
