// Decoding an account's sign-in reply: key=value fields, the embedded XML
// list and the unmasking of every server's address and preshared key. The
// budget for a 2,000-server reply is 30 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "astrill/login_reply.h"

namespace {

std::string replyText(int servers) {
  std::string xml = "<servers>";
  for (int i = 1; i <= servers; ++i) {
    std::string sid = std::to_string(i);
    xml += "<server><id>" + sid + "</id><sid>" + sid + "</sid><name>Server+" + sid +
           "</name><country>Japan</country><iso>JP</iso><proto>" + (i % 3 == 0 ? "openweb" : "wg") + "</proto><ip>" +
           std::to_string(i % 250) + ".12.34.56</ip><ports>51820,443</ports><psk>" +
           "a1a2a3a4a5a6a7a8a9b0b1b2b3b4b5b6a1a2a3a4a5a6a7a8a9b0b1b2b3b4b5b6" +
           "</psk><rsakeyid>1</rsakeyid><ver>4</ver><serverflags>3</serverflags><cipher>1</cipher></server>";
  }
  xml += "</servers>";
  return "result=OK\nsessionid=00112233445566778899aabbccddeeff\nuserid=u1\nwg_keepalive=25\nrsa_keys=1=QUJD\n"
         "servers=" + xml + "\n";
}

void BM_DecodeLoginReply(benchmark::State& state) {
  std::string text = replyText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = vindle::astrill::LoginReply::fromData(text, {0x1234abcd, 0x0badf00d});
    benchmark::DoNotOptimize(reply.servers.data());
    if (reply.servers.size() != static_cast<size_t>(state.range(0))) state.SkipWithError("servers dropped");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodeLoginReply)->Arg(200)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
