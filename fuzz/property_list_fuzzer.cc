// The property-list reader behind the settings suite, the preferences
// snapshot and the credential file: XML or binary bytes from disk.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "storage/property_list.h"

using vc::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto dict = vindle::storage::parsePropertyListDictionary(bytes);
  if (!dict) return 0;
  // What was read is written back in a form the reader takes again, and the
  // second write is the same as the first (the suite rewrites its file on
  // every change).
  std::string written = vindle::storage::writePropertyListXML(*dict);
  auto again = vindle::storage::parsePropertyListDictionary(written);
  check(again.has_value());
  check(vindle::storage::writePropertyListXML(*again) == written);
  return 0;
}
