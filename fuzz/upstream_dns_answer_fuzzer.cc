// Answers that come back from upstream resolvers: the host's reader of A and
// AAAA answers (the resolver that bypasses the tunnel), and the engine's
// readers of relayed answers: DNS-over-TCP framing from a resolver reached
// through a proxy, and the truncated form of an answer too large for the
// client. The first input byte picks the chunk size the bytes arrive in.
#include <arpa/nameser.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dns/dns_rules.h"
#include "dns/dns_stream.h"
#include "enginehost/host_network.h"
#include "stream/stream.h"

namespace {

// The resolver's side of a TCP chain: serves the input in chunks, then ends.
class Upstream final : public vc::LayerBase<Upstream> {
 public:
  Upstream(const uint8_t* data, size_t size, size_t step) : data_(data), size_(size), step_(step) { bind_optional(); }
  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (at_ == size_) return -1;
    size_t n = std::min({capacity, step_, size_ - at_});
    std::copy(data_ + at_, data_ + at_ + n, buffer);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t*, size_t length) { return static_cast<ssize_t>(length); }

 private:
  const uint8_t* data_;
  size_t size_, step_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 70000) return 0;
  size_t step = data[0] % 64 + 1;
  ++data;
  --size;

  for (int type : {ns_t_a, ns_t_aaaa}) {
    auto answer = vindle::enginehost::readResolverAnswer(data, size, data, type);
    if (answer.address && answer.kind != vindle::enginehost::ResolverAnswer::Kind::answered) __builtin_trap();
  }

  vc::DnsFrameReader reader;
  std::vector<uint8_t> message;
  uint8_t cut[vc::kDnsTruncatedMax];
  for (size_t at = 0; at < size;) {
    size_t taken = reader.feed(data + at, std::min(step, size - at));
    if (taken == 0 && !reader.next(message)) break;
    at += taken;
    while (reader.next(message)) {
      if (message.size() > vc::kDnsStreamMaxMessage) __builtin_trap();
      if (vc::dns_truncated_reply(message.data(), message.size(), cut, sizeof cut) > sizeof cut) __builtin_trap();
    }
  }

  vc::StreamPtr framing(vc::dns_tcp_framing_new(vc::StreamPtr((new Upstream(data, size, step))->record())));
  std::vector<uint8_t> buffer(65535);
  const uint8_t query[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
  if (framing->write(framing.get(), query, sizeof query) != sizeof query) __builtin_trap();
  for (int i = 0; i < 100000; ++i) {
    ssize_t n = framing->read(framing.get(), buffer.data(), buffer.size());
    if (n < 0) break;
    if (n > 65535) __builtin_trap();
  }
  return 0;
}
