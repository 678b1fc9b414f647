// A Clash profile as a whole: whatever reads must write, read back and write
// again to the same bytes.
#include <cstdint>
#include <string_view>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vindle::ClashParseResult first = vindle::ClashConfigParser::parse(text);
  if (!first.config) return 0;
  vindle::yaml::WriteResult once = vindle::ClashConfigEmitter::yaml(*first.config);
  if (!once.text) return 0;  // the writer refuses what it cannot write (invalid UTF-8)
  vindle::ClashParseResult second = vindle::ClashConfigParser::parse(*once.text);
  if (!second.config) __builtin_trap();
  vindle::yaml::WriteResult twice = vindle::ClashConfigEmitter::yaml(*second.config);
  if (!twice.text || *twice.text != *once.text) __builtin_trap();
  return 0;
}
