#pragma once

// Event sounds from the desktop's sound theme through libcanberra.

#include "app_models/shell/services.h"

struct ca_context;

namespace vindle::app {

class CanberraSounds final : public Sounds {
 public:
  CanberraSounds();
  ~CanberraSounds() override;
  CanberraSounds(const CanberraSounds&) = delete;
  CanberraSounds& operator=(const CanberraSounds&) = delete;
  void play(const QString& eventId) override;

 private:
  ca_context* context_ = nullptr;
};

// The controller's sound names mapped to freedesktop sound-theme events.
QString soundEventFor(const QString& name);

}  // namespace vindle::app
