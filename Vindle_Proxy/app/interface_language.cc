#include "app/interface_language.h"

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

}  // namespace vindle::app
