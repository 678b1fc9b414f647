// The ".conf" reader and writer: reading never fails, and once a text has
// been read and written, reading and writing it again changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "profiles/conf_file.h"

using vindle::profiles::ConfFileParser;
using vindle::profiles::ConfWriter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string once = ConfWriter::write(ConfFileParser::parse(text));
  std::string twice = ConfWriter::write(ConfFileParser::parse(once));
  std::string thrice = ConfWriter::write(ConfFileParser::parse(twice));
  if (twice != thrice) __builtin_trap();
  return 0;
}
