#pragma once

// The tunnel's active routes: destination, gateway and interface.

#include <vector>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/diagnostics_model.h"

namespace vindle::app {

class RouteTablePage final : public SectionedPage {
  Q_OBJECT
 public:
  RouteTablePage(std::vector<RouteEntry> routes, QWidget* parent = nullptr);

 protected:
  void rebuild() override;

 private:
  std::vector<RouteEntry> routes_;
};

}  // namespace vindle::app
