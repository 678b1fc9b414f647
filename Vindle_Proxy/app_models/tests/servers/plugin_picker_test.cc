#include "app_models/servers/editor/plugin_picker_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

TEST(PluginPicker, RowsInOrderTheCurrentMarkedAndEveryChoiceLeaves) {
  PluginPickerModel model(Plugin::cloak);
  QStringList texts, marks;
  for (const auto& row : model.rows()) {
    texts << row.text;
    if (row.checked) marks << row.text;
  }
  EXPECT_EQ(texts, (QStringList{"None", "kcptun", "v2ray-plugin", "cloak", "gost", "simple-obfs"}));
  EXPECT_EQ(marks, QStringList{"cloak"});
  QSignalSpy written(&model, &PluginPickerModel::selectedChanged);
  QSignalSpy left(&model, &PluginPickerModel::dismissRequested);
  model.select(Plugin::cloak);  // the marked row: written again, and the picker closes
  model.select(Plugin::simpleObfs);
  EXPECT_EQ(written.count(), 2);
  EXPECT_EQ(left.count(), 2);
  EXPECT_EQ(model.selected(), Plugin::simpleObfs);
}

}  // namespace
}  // namespace vindle::app
