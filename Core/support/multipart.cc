#include "support/multipart.h"

#include <optional>

#include "support/url.h"

namespace vindle {
namespace {

// The quoted value of the first `name="` that stands as a parameter of its
// own: at the start of a line or after ";" or white space, so never the tail
// of `filename="`.
std::optional<std::string> partName(std::string_view header) {
  constexpr std::string_view kKey = "name=\"";
  for (size_t at = header.find(kKey); at != std::string_view::npos; at = header.find(kKey, at + 1)) {
    char before = at == 0 ? ';' : header[at - 1];
    if (before != ';' && before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
    size_t start = at + kKey.size();
    size_t end = header.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(header.substr(start, end - start));
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> parseMultipart(std::string_view body, std::string_view boundary) {
  std::map<std::string, std::string> parts;
  if (boundary.empty()) return parts;
  const std::string delimiter = "--" + std::string(boundary);
  const std::string closing = delimiter + "--";
  size_t first = body.find(delimiter);
  if (first == std::string_view::npos) return parts;
  size_t cursor = first + delimiter.size();
  for (;;) {
    size_t next = body.find(delimiter, cursor);
    if (next == std::string_view::npos) return parts;
    std::string_view part = body.substr(cursor, next - cursor);
    size_t blank = part.find("\r\n\r\n");
    if (blank != std::string_view::npos) {
      std::string_view header = part.substr(0, blank);
      std::string_view value = part.substr(blank + 4);
      if (isValidUTF8(header)) {
        if (auto name = partName(header))
          parts[*name] = std::string(value.size() >= 2 ? value.substr(0, value.size() - 2) : std::string_view());
      }
    }
    if (body.compare(next, closing.size(), closing) == 0) return parts;
    cursor = next + delimiter.size();
  }
}

}  // namespace vindle
