#pragma once

// Lists of text between the stores (std::string) and the screens (QString).

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace vindle::app {

inline QStringList qStringList(const std::vector<std::string>& items) {
  QStringList out;
  out.reserve(qsizetype(items.size()));
  for (const auto& item : items) out << QString::fromStdString(item);
  return out;
}

inline std::vector<std::string> stdStrings(const QStringList& items) {
  std::vector<std::string> out;
  out.reserve(std::size_t(items.size()));
  for (const QString& item : items) out.push_back(item.toStdString());
  return out;
}

}  // namespace vindle::app
