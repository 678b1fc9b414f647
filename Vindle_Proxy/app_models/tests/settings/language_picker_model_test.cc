#include "app_models/settings/language_picker_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

const std::vector<LanguageOption> kLanguages = {
    {"en", "English", "English"}, {"de", "Deutsch", "German"}, {"zh-Hans", "简体中文", "Chinese (Simplified)"}};

struct Picker {
  QString current = QStringLiteral("en");
  std::vector<QString> chosen;
  LanguagePickerModel model{{kLanguages, [this] { return current; }, [this](const QString& code) {
                               chosen.push_back(code);
                               current = code;
                             }}};
};

TEST(LanguagePicker, RowsKeepTheOrderAndShowTheEnglishNameOnlyWhereItDiffers) {
  Picker picker;
  picker.current = QStringLiteral("de");
  const auto rows = picker.model.rows();
  ASSERT_EQ(rows.size(), 3u);
  struct Want {
    const char* code;
    const char* englishName;
    bool checked;
  };
  const Want want[] = {{"en", "", false}, {"de", "German", true}, {"zh-Hans", "Chinese (Simplified)", false}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].code, QString::fromUtf8(want[i].code)) << i;
    EXPECT_EQ(rows[i].name, kLanguages[i].name) << i;
    EXPECT_EQ(rows[i].englishName, QString::fromUtf8(want[i].englishName)) << i;
    EXPECT_EQ(rows[i].checked, want[i].checked) << i;
  }
}

TEST(LanguagePicker, ChoosingMovesTheCheckOnlyForAnotherListedLanguage) {
  struct Case {
    const char* name;
    const char* pick;
    std::vector<QString> chosen;
    const char* checked;
  };
  const Case cases[] = {
      {"another language", "de", {"de"}, "de"},
      {"the one in force", "en", {}, "en"},
      {"not listed", "xx", {}, "en"},
      {"case matters", "DE", {}, "en"},
  };
  for (const Case& c : cases) {
    Picker picker;
    QSignalSpy changed(&picker.model, &LanguagePickerModel::changed);
    picker.model.select(QString::fromLatin1(c.pick));
    EXPECT_EQ(picker.chosen, c.chosen) << c.name;
    EXPECT_EQ(changed.count(), c.chosen.empty() ? 0 : 1) << c.name;
    QString checked;
    for (const LanguageRow& row : picker.model.rows()) {
      if (row.checked) checked = row.code;
    }
    EXPECT_EQ(checked, QString::fromLatin1(c.checked)) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
