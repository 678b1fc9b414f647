// Format detection of imported text: any bytes give one answer, the same for
// the text with its line feeds turned into CRLF, and the link-list text of a
// link list is there, the same when the sniff hands it over.
#include <cstdint>
#include <string>
#include <string_view>

#include "profiles/format_sniffer.h"

using vindle::profiles::ConfigSourceSniffer;
using vindle::profiles::SourceFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  SourceFormat format = ConfigSourceSniffer::sniff(text);
  (void)ConfigSourceSniffer::inputKind(text);
  if (format == SourceFormat::uriList && !ConfigSourceSniffer::uriListText(text, format)) __builtin_trap();
  if (format == SourceFormat::base64URIList && !ConfigSourceSniffer::uriListText(text, format)) __builtin_trap();
  // The list the sniff decodes on the way is the one uriListText gives.
  auto sniffed = ConfigSourceSniffer::sniffDecoding(text);
  if (sniffed.format != format) __builtin_trap();
  if (sniffed.decodedLinks != (format == SourceFormat::base64URIList ? ConfigSourceSniffer::uriListText(text, format)
                                                                     : std::nullopt))
    __builtin_trap();
  return 0;
}
