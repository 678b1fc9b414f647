#include "app_models/settings/appearance_picker_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

QString checkedTitle(const AppearancePickerModel& model) {
  for (const auto& row : model.rows()) {
    if (row.checked) return row.title;
  }
  return {};
}

TEST(AppearancePicker, StoredValueDecidesTheCheckedRow) {
  const struct {
    std::optional<QString> stored;
    QString checked;
  } cases[] = {{std::nullopt, "System"}, {"Light", "Light"}, {"Dark", "Dark"}, {"dark", "System"}, {"", "System"}};
  for (const auto& c : cases) {
    testing::MemoryPreferences preferences;
    if (c.stored) preferences.setString(ThemeManager::kKey, *c.stored);
    ThemeManager theme(preferences);
    AppearancePickerModel model(theme);
    EXPECT_EQ(checkedTitle(model), c.checked) << c.stored.value_or("(none)").toStdString();
    ASSERT_EQ(model.rows().size(), 3u);
  }
}

TEST(AppearancePicker, ChoiceIsStoredAppliedAndSurvivesARestart) {
  testing::MemoryPreferences preferences;
  {
    ThemeManager theme(preferences);
    AppearancePickerModel model(theme);
    QSignalSpy modes(&theme, &ThemeManager::modeChanged);
    QSignalSpy rows(&model, &AppearancePickerModel::changed);
    model.select(ThemeMode::dark);
    EXPECT_EQ(preferences.string(ThemeManager::kKey), QString("Dark"));
    EXPECT_EQ(modes.count(), 1);
    EXPECT_EQ(rows.count(), 1);
    EXPECT_EQ(theme.effectiveScheme(ColourScheme::light), ColourScheme::dark);
    model.select(ThemeMode::dark);  // written again, nothing to repaint
    EXPECT_EQ(modes.count(), 1);
  }
  ThemeManager relaunched(preferences);
  AppearancePickerModel model(relaunched);
  EXPECT_EQ(checkedTitle(model), "Dark");
  model.select(ThemeMode::system);
  EXPECT_EQ(relaunched.preferredScheme(), std::nullopt);
}

}  // namespace
}  // namespace vindle::app
