#pragma once

#include <functional>

#include "app_models/profiles/config_editor_model.h"

class QWidget;

namespace vindle::app {

// The editor pages of the detail screen's sections: whether one is built (a
// section without one has no row) and a new one bound into the working copy.
struct SectionEditors {
  std::function<bool(ConfigDetailModel::Section)> has;
  std::function<QWidget*(ConfigDetailModel::Section, ConfigDetailModel&)> make;
};

}  // namespace vindle::app
