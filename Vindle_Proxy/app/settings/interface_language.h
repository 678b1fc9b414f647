#pragma once

// The interface language inside the program: every tr() text is looked up in
// the chosen language's string table (falling back to English, then to the
// text itself), the layout runs right to left for Arabic and Persian, and a
// change of language makes every window build its texts anew.

#include <QTranslator>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_models/settings/language_picker_model.h"

namespace vindle::storage {
class L10n;
}

namespace vindle::app {

class StringTableTranslator final : public QTranslator {
 public:
  using Lookup = std::function<std::string(std::string_view key)>;
  explicit StringTableTranslator(Lookup lookup, QObject* parent = nullptr)
      : QTranslator(parent), lookup_(std::move(lookup)) {}

  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;

 private:
  Lookup lookup_;
};

// Installs the translator for `l10n`'s language now and again after every
// change of it (Qt then sends each widget its LanguageChange event).
void followInterfaceLanguage(storage::L10n& l10n, StringTableTranslator& translator);

// Every interface language in the application's order: code, own name,
// English name.
std::vector<LanguageOption> interfaceLanguages();
// The "Language" page's list and choice over `l10n`: every interface language
// in its order; a choice is stored and switches the interface at once.
LanguagePickerModel::Services interfaceLanguageChoice(storage::L10n& l10n);
// The name of the language in force, in that language ("Deutsch").
QString interfaceLanguageName(const storage::L10n& l10n);

}  // namespace vindle::app
