#pragma once

// The subscription panels' sign-in page.

#include "app/providers/provider_sign_in_page.h"

namespace vindle::app {

class PanelSignInPage final : public ProviderSignInPage {
  Q_OBJECT
 public:
  // `dismiss` closes the page after a sign-in (unset: its window closes).
  PanelSignInPage(PanelSignInModel& model, std::function<void()> dismiss = {}, QWidget* parent = nullptr);

 private:
  void restore() override {}
  void build(QWidget* content) override;

  PanelSignInModel& model_;
};

}  // namespace vindle::app
