#include "app_models/servers/editor/plugin_picker_model.h"

namespace vindle::app {

namespace {

constexpr Plugin kPlugins[] = {Plugin::none, Plugin::kcptun, Plugin::v2rayPlugin,
                               Plugin::cloak, Plugin::gost,   Plugin::simpleObfs};

}  // namespace

QString PluginPickerModel::rowText(Plugin plugin) { return QString::fromUtf8(rawValue(plugin)); }

std::vector<PluginPickerModel::Row> PluginPickerModel::rows() const {
  std::vector<Row> rows;
  for (Plugin plugin : kPlugins) rows.push_back({plugin, rowText(plugin), plugin == selected_});
  return rows;
}

void PluginPickerModel::select(Plugin plugin) {
  selected_ = plugin;
  emit selectedChanged(plugin);  // written again even when unchanged
  emit dismissRequested();
}

}  // namespace vindle::app
