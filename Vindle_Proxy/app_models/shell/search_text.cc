#include "app_models/shell/search_text.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::app {

QString trimSpacesAndTabs(const QString& text) {
  qsizetype start = 0, end = text.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (start < end && blank(text[start])) ++start;
  while (end > start && blank(text[end - 1])) --end;
  return text.mid(start, end - start);
}

std::string searchLowered(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
  return ascii::toLower(text);
}

}  // namespace vindle::app
