#pragma once

// Logging controls, the machine's address, network and memory, and the
// tunnel's log and routes.

#include <memory>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/diagnostics_model.h"

namespace vindle::app {

class Destinations;

class DiagnosticsPage final : public SectionedPage {
  Q_OBJECT
 public:
  DiagnosticsPage(std::unique_ptr<DiagnosticsModel> model, const Destinations& destinations,
                  QWidget* parent = nullptr);
  DiagnosticsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void onChanged();

  std::unique_ptr<DiagnosticsModel> model_;
  const Destinations& destinations_;
  bool alertOpen_ = false;
};

}  // namespace vindle::app
