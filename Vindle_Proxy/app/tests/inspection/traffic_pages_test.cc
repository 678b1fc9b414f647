// The traffic inspection pages bind their models: typing searches, the
// clear button follows the rows, the editor's field and button add a host and
// the switch hides the host list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "app/shell/rows.h"
#include "app/inspection/http_inspector_page.h"
#include "app/shield/https_decryption_page.h"
#include "app_models/platform/file_dialog_folders.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class Captures final : public HttpCaptureLog {
 public:
  std::vector<HttpExchange> rows;
  std::vector<HttpExchange> recent(int) override { return rows; }
  void clear() override { rows.clear(); }
};

HttpExchange exchange(const char* id, const char* url) {
  HttpExchange e;
  e.id = QString::fromLatin1(id);
  e.url = QString::fromLatin1(url);
  e.method = QStringLiteral("GET");
  e.statusCode = 200;
  return e;
}

TEST(TrafficPages, InspectorSearchFiltersTheTableAndClearFollowsTheRows) {
  Captures captures;
  captures.rows = {exchange("1", "https://api.test/a"), exchange("2", "https://cdn.test/b")};
  HttpInspectorPage page(std::make_unique<HttpInspectorModel>(captures));
  page.model().load();
  auto* table = page.findChild<QTableView*>(QStringLiteral("httpTable"));
  auto* clear = page.findChild<QToolButton*>(QStringLiteral("httpClear"));
  ASSERT_TRUE(table && table->model() && clear);
  EXPECT_EQ(table->model()->rowCount(), 2);
  EXPECT_TRUE(clear->isEnabled());
  QTest::keyClicks(page.findChild<QLineEdit*>(QStringLiteral("httpSearch")), QStringLiteral("CDN"));
  ASSERT_EQ(table->model()->rowCount(), 1);
  EXPECT_EQ(table->model()->index(0, 2).data().toString(), QStringLiteral("https://cdn.test/b"));
  page.model().clearCaptured();
  EXPECT_EQ(table->model()->rowCount(), 0);
  EXPECT_FALSE(clear->isEnabled());
}

TEST(TrafficPages, DecryptionEditorAddsHostsAndTheSwitchHidesThem) {
  HttpsDecryptionRecord stored{true, {QStringLiteral("a.test")}};
  HttpsDecryptionServices services;
  services.load = [&] { return stored; };
  services.save = [&](const HttpsDecryptionRecord& r) {
    stored = r;
    return true;
  };
  services.normalize = [](const QString& text) { return text.trimmed().toLower(); };
  HttpsDecryptionPage page(std::make_unique<HttpsDecryptionModel>(services));
  auto* field = page.findChild<QLineEdit*>(QStringLiteral("newHostname"));
  auto* add = page.findChild<QPushButton*>(QStringLiteral("addHostname"));
  ASSERT_TRUE(field && add);
  EXPECT_FALSE(add->isEnabled());
  QTest::keyClicks(field, QStringLiteral(" B.Test"));
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(page.findChild<QLineEdit*>(QStringLiteral("newHostname")), field);  // typing keeps the field
  add->click();
  EXPECT_EQ(stored.hostnames, (QStringList{QStringLiteral("a.test"), QStringLiteral("b.test")}));
  auto* list = page.findChild<QListWidget*>(QStringLiteral("hostnameList"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->count(), 2);
  // Return in the field adds as the button does.
  field = page.findChild<QLineEdit*>(QStringLiteral("newHostname"));
  QTest::keyClicks(field, QStringLiteral("c.test"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(stored.hostnames.size(), 3);
  EXPECT_EQ(stored.hostnames.back(), QStringLiteral("c.test"));
  page.findChild<ToggleRow*>(QStringLiteral("decryptionSwitch"))->toggle()->click();
  EXPECT_FALSE(stored.enabled);
  EXPECT_FALSE(page.findChild<QListWidget*>(QStringLiteral("hostnameList")));
  EXPECT_EQ(stored.hostnames.size(), 3);
}

// The root's export dialog starts where the dialogs it was handed remember,
// and what the person picks there is remembered for the next dialog.
TEST(TrafficPages, DecryptionExportDialogStartsAndRemembersInTheHandedFolders) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString home = root.filePath(QStringLiteral("home"));
  const QString certificates = root.filePath(QStringLiteral("home/certificates"));
  const QString keys = root.filePath(QStringLiteral("home/keys"));
  ASSERT_TRUE(QDir().mkpath(certificates) && QDir().mkpath(keys));
  testing::MemoryPreferences preferences;
  FileDialogFolders folders(preferences, home);
  folders.chosen(certificates, true);
  QString saved;
  HttpsDecryptionServices services;
  services.load = [] { return HttpsDecryptionRecord{}; };
  services.save = [](const HttpsDecryptionRecord&) { return true; };
  services.normalize = [](const QString& text) { return text; };
  services.saveRoot = [&](const QString& path) -> std::optional<QString> {
    saved = path;
    return std::nullopt;
  };
  HttpsDecryptionPage page(std::make_unique<HttpsDecryptionModel>(services), nullptr, FileDialogs(&folders));
  auto* exportRow = page.findChild<ActionRow*>(QStringLiteral("exportRoot"));
  ASSERT_TRUE(exportRow);
  emit exportRow->activated();
  auto* dialog = page.findChild<QFileDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(certificates).canonicalPath());
  const QString picked = keys + QStringLiteral("/root.cer");
  emit dialog->fileSelected(picked);
  EXPECT_EQ(saved, picked);
  EXPECT_EQ(folders.startFolder(), keys);
  dialog->reject();
}

}  // namespace
}  // namespace vindle::app
