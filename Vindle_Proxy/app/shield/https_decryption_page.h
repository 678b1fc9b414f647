#pragma once

// The HTTPS decryption editor: the interception root, its export, and the
// hosts whose traffic is decrypted.

#include <memory>

#include "app/platform/file_dialogs.h"
#include "app/shell/sectioned_page.h"
#include "app_models/shield/https_decryption_model.h"

namespace vindle::app {

class HttpsDecryptionPage final : public SectionedPage {
  Q_OBJECT
 public:
  // `files`: where the root's export dialog starts and what it remembers.
  explicit HttpsDecryptionPage(std::unique_ptr<HttpsDecryptionModel> model, QWidget* parent = nullptr,
                               FileDialogs files = FileDialogs());
  HttpsDecryptionModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void chooseExportPath();

  std::unique_ptr<HttpsDecryptionModel> model_;
  FileDialogs files_;
};

}  // namespace vindle::app
