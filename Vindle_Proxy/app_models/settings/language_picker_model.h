#pragma once

// The "Language" page: one row per interface language, in the order the
// application lists them, with its own name, its English name when that
// differs, and the check mark on the language in force. Choosing another
// language hands it to the owner, which stores it and switches the interface
// at once; choosing the one in force does nothing.

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace vindle::app {

struct LanguageOption {
  QString code;         // "en", "pt-BR", ...
  QString name;         // in the language itself: "Deutsch"
  QString englishName;  // "German"
};

struct LanguageRow {
  QString code;
  QString name;
  QString englishName;  // empty when it reads as the name does ("English")
  bool checked = false;
};

class LanguagePickerModel final : public QObject {
  Q_OBJECT
 public:
  struct Services {
    std::vector<LanguageOption> languages;
    std::function<QString()> current;              // the code in force
    std::function<void(const QString& code)> choose;  // stores it and switches
  };
  explicit LanguagePickerModel(Services services, QObject* parent = nullptr);

  std::vector<LanguageRow> rows() const;
  // A code that is not listed, or the one in force, changes nothing.
  void select(const QString& code);

 signals:
  void changed();

 private:
  Services services_;
};

}  // namespace vindle::app
