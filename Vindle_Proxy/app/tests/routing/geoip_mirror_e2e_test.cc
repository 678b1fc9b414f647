// The GeoIP database page over the real updater and store: nginx serves the
// databases over https on loopback with a throw-away CA, trusted through the
// same setting the terminal program's update takes. A mirror missing one of
// the two files stores neither; a whole mirror stores both, byte for byte.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/routing/geoip_database_page.h"
#include "app/routing/geoip_database_service.h"
#include "core_services/core_services.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"
#include "testing/child_process.h"
#include "testing/local_nginx.h"

namespace vindle::app {
namespace {

namespace fs = std::filesystem;

std::string bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class GeoIPMirrorEndToEnd : public storage::testing::StorageTest {};

TEST_F(GeoIPMirrorEndToEnd, AnUpdateFromTheScreenStoresBothDatabasesOrNeither) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
  const fs::path fixtures = root() / "fixtures";
  fs::create_directories(fixtures);
  int status = 0;
  vindle::testing::shell(std::string("perl ") + VINDLE_GEOIP_FIXTURE_SCRIPT + " " + fixtures.string(), &status);
  if (status != 0) GTEST_SKIP() << "the fixture databases could not be made";
  const fs::path www = root() / "www";
  for (const char* dir : {"good", "no-asn"}) fs::create_directories(www / dir);
  fs::copy_file(fixtures / "Country.mmdb", www / "good" / "GeoLite2-Country.mmdb");
  fs::copy_file(fixtures / "ASN.mmdb", www / "good" / "GeoLite2-ASN.mmdb");
  fs::copy_file(fixtures / "Country.mmdb", www / "no-asn" / "GeoLite2-Country.mmdb");
  for (const auto& entry : fs::recursive_directory_iterator(root()))
    if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755));
  fs::permissions(root(), fs::perms(0755));
  vindle::testing::LocalNginx nginx;
  nginx.serveFiles(www);
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  // The terminal program's update trusts this bundle instead of the system's.
  ::setenv("VINDLE_GEOIP_TEST_CA_FILE", nginx.caFile().c_str(), 1);
  const fs::path installed = shared() / "GeoIP";

  StoreGeoIPDatabases service(CoreServiceAccess::process().settings());
  GeoIPDatabaseModel model(service);
  GeoIPDatabasePage page(model);
  page.show();

  auto updateFrom = [&](const std::string& mirror) {
    page.openMirrorEditor();
    auto* editor = page.findChild<QDialog*>(QStringLiteral("geoipMirrorEditor"));
    EXPECT_TRUE(editor);
    if (!editor) return;
    auto* field = editor->findChild<QLineEdit*>(QStringLiteral("geoipMirrorField"));
    field->setText(QString::fromStdString(mirror));
    auto* buttons = editor->findChild<QDialogButtonBox*>();
    for (auto* button : buttons->buttons())
      if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) button->click();
    EXPECT_EQ(model.mirror().toStdString(), mirror);
    auto* update = page.findChild<QPushButton*>(QStringLiteral("geoipUpdate"));
    ASSERT_TRUE(update && update->isEnabled());
    update->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isUpdating(); }, 120000));
  };

  // One file missing on the mirror: nothing is installed.
  updateFrom(nginx.https("/files/no-asn"));
  EXPECT_TRUE(model.isError()) << model.status().toStdString();
  EXPECT_TRUE(model.status().contains(QStringLiteral("GeoLite2-ASN.mmdb"))) << model.status().toStdString();
  EXPECT_FALSE(fs::exists(installed / "Country.mmdb"));
  EXPECT_FALSE(fs::exists(installed / "ASN.mmdb"));
  EXPECT_FALSE(CoreServiceAccess::process().settings().geoIPLastUpdated());

  // Both files: both installed as served, and the page says so.
  updateFrom(nginx.https("/files/good"));
  EXPECT_FALSE(model.isError()) << model.status().toStdString();
  EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("geoipStatus"))->text(), "Updated successfully.");
  EXPECT_TRUE(bytes(installed / "Country.mmdb") == bytes(fixtures / "Country.mmdb"));
  EXPECT_TRUE(bytes(installed / "ASN.mmdb") == bytes(fixtures / "ASN.mmdb"));
  EXPECT_TRUE(CoreServiceAccess::process().settings().geoIPLastUpdated());
  EXPECT_EQ(model.country().source, GeoIPDatabaseDescription::Source::updated);
  EXPECT_EQ(model.asn().source, GeoIPDatabaseDescription::Source::updated);
}

}  // namespace
}  // namespace vindle::app
