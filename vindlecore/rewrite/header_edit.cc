#include "rewrite/header_edit.h"

#include "support/text.h"

namespace vc::rewrite {

size_t find_header(const HeaderLines& lines, std::string_view name, size_t from) {
  for (size_t i = from; i < lines.size(); ++i)
    if (vindle::ascii::equalsIgnoringCase(lines.name(i), name)) return i;
  return kNoLine;
}

bool set_header(HeaderLines& lines, std::string_view name, std::string_view value, const HeaderSet& how) {
  size_t i = find_header(lines, name);
  if (i == kNoLine) return how.add_when_missing && lines.append(name, value);
  bool set = false;
  for (; i != kNoLine; i = how.every_line ? find_header(lines, name, i + 1) : kNoLine) {
    if (!lines.set_value(i, value)) return set;
    set = true;
  }
  return set;
}

size_t remove_header(HeaderLines& lines, std::string_view name) {
  size_t removed = 0;
  for (size_t i = find_header(lines, name); i != kNoLine; i = find_header(lines, name, i)) {
    lines.erase(i);
    ++removed;
  }
  return removed;
}

}  // namespace vc::rewrite
