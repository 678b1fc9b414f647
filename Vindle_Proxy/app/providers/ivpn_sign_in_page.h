#pragma once

// The IVPN sign-in page.

#include "app/providers/provider_sign_in_page.h"

namespace vindle::app {

class IVPNSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  IVPNSignInPage(IVPNSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  IVPNSignInModel& model_;
};

}  // namespace vindle::app
