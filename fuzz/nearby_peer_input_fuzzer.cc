// What a nearby peer on the local network controls: the key-exchange
// message and the sealed payload it sends a receiver, and the TXT record
// its announcement carries, read into the list of receivers.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "nearby/avahi_discovery.h"
#include "nearby/nearby_transfer_service.h"
#include "nearby/pin_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace vindle::nearby;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Up to the first NUL: the exchange message; after it: the sealed payload.
  std::string_view hello = input.substr(0, input.find('\0'));
  std::string_view sealed = hello.size() < input.size() ? input.substr(hello.size() + 1) : std::string_view();

  PinChannel receiver(PinChannel::Role::receiver, "123456");
  if (receiver.accept(hello)) {
    vc::fuzz::check(receiver.ready());
    auto opened = receiver.open(sealed);
    (void)opened;
  } else {
    vc::fuzz::check(!receiver.ready());
    vc::fuzz::check(!receiver.open(sealed));
  }

  // The whole input as a TXT record of a resolved receiver.
  if (auto txt = txtEntriesFromWire(input)) {
    BrowseResult result{"id", "Service", *txt, "192.0.2.1", 1};
    auto peers = peersFromResults({result});
    vc::fuzz::check(peers.size() == 1);
    auto name = txt->find("name");
    vc::fuzz::check(peers[0].name == (name != txt->end() && !name->second.empty() ? name->second : "Service"));
  }
  return 0;
}
