// A fuzzed GeoIP database, opened from a memory file: the metadata and a few
// lookups walked into JSON, rendered as JSON text and as indented text.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "geoip/geoip_reader.h"
#include "support/unique_fd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  vindle::UniqueFd fd(::memfd_create("geoip-fuzz", MFD_CLOEXEC));
  if (!fd) return 0;
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd.get(), data + written, size - written);
    if (n <= 0) return 0;
    written += static_cast<size_t>(n);
  }
  auto reader = vindle::geoip::GeoIPReader::open("/proc/self/fd/" + std::to_string(fd.get()));
  if (!reader.ok()) return 0;
  const auto& db = *reader.value;
  if (auto meta = db->metadata(); meta.ok()) {
    (void)vindle::geoip::describe(*meta.value);
    (void)vindle::geoip::jsonText(*meta.value, true);
  }
  for (const char* address : {"1.2.3.4", "203.0.113.9", "::1", "2001:db8::1", "255.255.255.255"}) {
    if (auto record = db->lookup(address); record.ok()) (void)vindle::geoip::describe(*record.value);
    (void)db->lookupJSONText(address);
  }
  return 0;
}
