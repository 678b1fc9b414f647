#pragma once

// The AirVPN sign-in page.

#include "app/providers/provider_sign_in_page.h"

namespace vindle::app {

class AirVPNSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  AirVPNSignInPage(AirVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  AirVPNSignInModel& model_;
};

}  // namespace vindle::app
