#include "app/settings/interface_language.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>

#include "storage/l10n.h"

namespace vindle::app {

QString StringTableTranslator::translate(const char*, const char* sourceText, const char*, int) const {
  if (!sourceText || !*sourceText) return {};
  return QString::fromStdString(lookup_(sourceText));
}

namespace {

QString fromView(std::string_view view) { return QString::fromUtf8(view.data(), qsizetype(view.size())); }

void apply(storage::L10n::Language language, StringTableTranslator& translator) {
  QCoreApplication::removeTranslator(&translator);
  QLocale::setDefault(QLocale(QString::fromLatin1(storage::L10n::code(language)).replace(QLatin1Char('-'),
                                                                                          QLatin1Char('_'))));
  QGuiApplication::setLayoutDirection(storage::L10n::isRightToLeft(language) ? Qt::RightToLeft : Qt::LeftToRight);
  QCoreApplication::installTranslator(&translator);
}

}  // namespace

void followInterfaceLanguage(storage::L10n& l10n, StringTableTranslator& translator) {
  apply(l10n.language(), translator);
  l10n.addObserver([&translator](storage::L10n::Language language) { apply(language, translator); });
}

std::vector<LanguageOption> interfaceLanguages() {
  using storage::L10n;
  std::vector<LanguageOption> languages;
  for (L10n::Language language : L10n::allLanguages()) {
    languages.push_back(
        {fromView(L10n::code(language)), fromView(L10n::rawValue(language)), fromView(L10n::englishName(language))});
  }
  return languages;
}

LanguagePickerModel::Services interfaceLanguageChoice(storage::L10n& l10n) {
  using storage::L10n;
  LanguagePickerModel::Services services;
  services.languages = interfaceLanguages();
  services.current = [&l10n] { return fromView(L10n::code(l10n.language())); };
  services.choose = [&l10n](const QString& code) {
    for (L10n::Language language : L10n::allLanguages()) {
      if (fromView(L10n::code(language)) == code) l10n.setLanguage(language);
    }
  };
  return services;
}

QString interfaceLanguageName(const storage::L10n& l10n) { return fromView(storage::L10n::rawValue(l10n.language())); }

}  // namespace vindle::app
