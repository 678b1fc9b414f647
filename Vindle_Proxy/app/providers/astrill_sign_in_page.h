#pragma once

// The Astrill sign-in page.

#include "app/providers/provider_sign_in_page.h"

namespace vindle::app {

class AstrillSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  // `configured` false: the service's settings are not there yet.
  AstrillSignInPage(AstrillSignInModel& model, bool configured, QWidget* parent = nullptr);

 private:
  void restore() override { model_.restore(); }
  void build(QWidget* content) override;

  AstrillSignInModel& model_;
};

}  // namespace vindle::app
