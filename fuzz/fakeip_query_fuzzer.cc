// Datagrams to the fake-IP DNS server: an answer always echoes the query's
// identifier and question and never reads past the datagram.
#include <cstddef>
#include <cstdint>

#include <boost/asio/io_context.hpp>

#include "dns/fakeip_dns_server.h"

using namespace vindle::dns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static boost::asio::io_context io;
  static FakeIPPool pool;
  static DNSCache cache;
  static auto server = [] {
    auto s = std::make_shared<FakeIPDNSServer>(io, nullptr, std::vector<std::shared_ptr<UpstreamClient>>{},
                                               FakeIPServerEvents{}, pool, cache);
    s->setAdBlockRuleSet(AdBlockRuleSet::make({"blocked.test"}, {"ok.blocked.test"}, "fuzz", std::nullopt));
    return s;
  }();
  ByteView datagram(data, size);
  auto reply = server->handleQuery(datagram);
  if (!reply) return 0;
  auto question = FakeIPDNSServer::readQuestion(datagram);
  if (!question || reply->size() < question->end) __builtin_trap();
  if ((*reply)[0] != data[0] || (*reply)[1] != data[1] || (*reply)[2] != 0x81) __builtin_trap();
  for (size_t i = 12; i < question->end; ++i)
    if ((*reply)[i] != data[i]) __builtin_trap();
  if ((*reply)[10] != 0 || (*reply)[11] != 0) __builtin_trap();  // ARCOUNT 0
  return 0;
}
