#include "app_models/settings/language_picker_model.h"

#include <algorithm>

namespace vindle::app {

LanguagePickerModel::LanguagePickerModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

std::vector<LanguageRow> LanguagePickerModel::rows() const {
  const QString current = services_.current ? services_.current() : QString();
  std::vector<LanguageRow> rows;
  rows.reserve(services_.languages.size());
  for (const LanguageOption& language : services_.languages) {
    LanguageRow row;
    row.code = language.code;
    row.name = language.name;
    if (language.englishName != language.name) row.englishName = language.englishName;
    row.checked = language.code == current;
    rows.push_back(std::move(row));
  }
  return rows;
}

void LanguagePickerModel::select(const QString& code) {
  const bool listed = std::any_of(services_.languages.begin(), services_.languages.end(),
                                  [&](const LanguageOption& language) { return language.code == code; });
  if (!listed || (services_.current && services_.current() == code)) return;
  if (services_.choose) services_.choose(code);
  emit changed();
}

}  // namespace vindle::app
