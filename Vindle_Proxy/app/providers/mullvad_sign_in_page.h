#pragma once

// The Mullvad sign-in page.

#include "app/providers/provider_sign_in_page.h"

namespace vindle::app {

class MullvadSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  MullvadSignInPage(MullvadSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  MullvadSignInModel& model_;
};

}  // namespace vindle::app
