// DNS answers as the resolver clients read them: the record readers, the ECH
// list of HTTPS answers, one HTTPS record's parameters, reply matching, and
// the query writer fed the input as a name.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/dns_wireformat.h"
#include "dns/plain_dns_client.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteView message(data, size);
  for (auto& text : wire::aRecords(message)) {
    if (text.size() > 15) __builtin_trap();
  }
  for (auto& text : wire::aaaaRecords(message)) {
    if (text.size() > 39) __builtin_trap();
  }
  PlainDNSClient::parseAddresses(message, kTypeAAAA);
  if (auto ech = wire::echConfigList(message); ech && (ech->empty() || ech->size() > size)) __builtin_trap();
  if (size >= 4) {
    std::size_t start = data[0] % size, length = data[1];
    if (auto value = wire::echParameter(message, start, length); value && value->size() > length) __builtin_trap();
  }
  std::string_view name(reinterpret_cast<const char*>(data), size);
  if (auto query = wire::makeQuery(name, kTypeA, 0x1234)) {
    if (query->size() > kHeaderSize + 255 + 4) __builtin_trap();
    Bytes reply = *query;
    reply[2] |= 0x80;
    if (!wire::answersQuery(reply, *query)) __builtin_trap();
  }
  wire::answersQuery(message, message);
  return 0;
}
