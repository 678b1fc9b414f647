#pragma once

// The plug-in picker without widgets: one row per transport plug-in, the
// current one marked; choosing a row writes it and leaves the picker (also
// when it was already chosen).

#include <QObject>
#include <QString>

#include <vector>

#include "model/proxy_protocol.h"

namespace vindle::app {

class PluginPickerModel final : public QObject {
  Q_OBJECT
 public:
  explicit PluginPickerModel(Plugin selected, QObject* parent = nullptr) : QObject(parent), selected_(selected) {}

  struct Row {
    Plugin plugin;
    QString text;  // shown as it is, not translated
    bool checked;
  };
  std::vector<Row> rows() const;
  Plugin selected() const { return selected_; }
  void select(Plugin plugin);

  static QString rowText(Plugin plugin);

 signals:
  void selectedChanged(Plugin plugin);
  void dismissRequested();

 private:
  Plugin selected_;
};

}  // namespace vindle::app
