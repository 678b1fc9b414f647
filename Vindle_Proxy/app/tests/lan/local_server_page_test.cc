#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/lan/data_privacy_page.h"
#include "app/lan/local_server_page.h"
#include "app/shell/rows.h"
#include "app_models/testing/fake_local_server.h"

namespace vindle::app {
namespace {

using testing::FakeLocalServer;

TEST(LocalServerPage, ButtonPortAndAddressFollowTheModel) {
  FakeLocalServer::State server;
  LocalServerModel model(LocalShare::wifiUpload, std::make_unique<FakeLocalServer>(server));
  LocalServerPage page(model);
  page.show();
  auto* button = page.findChild<QPushButton*>(QStringLiteral("serverToggle"));
  auto* port = page.findChild<QLineEdit*>(QStringLiteral("serverPort"));
  auto* url = page.findChild<QLabel*>(QStringLiteral("serverUrl"));
  auto* code = page.findChild<QLabel*>(QStringLiteral("uploadCode"));
  ASSERT_TRUE(button && port && url && code);
  EXPECT_EQ(button->text(), "Start Server");
  EXPECT_FALSE(url->isVisible());
  EXPECT_FALSE(code->isVisible());

  port->clear();
  QTest::keyClicks(port, QStringLiteral("9091"));
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_EQ(server.starts.size(), 1u);
  EXPECT_EQ(server.starts[0], 9091);
  EXPECT_EQ(button->text(), "Stop Server");
  EXPECT_FALSE(port->isEnabled());
  EXPECT_TRUE(url->isVisible());
  EXPECT_EQ(url->text(), "http://192.168.1.20:8080");
  EXPECT_EQ(code->text(), "042917");

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(server.stops, 1);
  EXPECT_TRUE(port->isEnabled());
}

TEST(LocalServerPage, AStartErrorIsShownOnceAndDismissed) {
  FakeLocalServer::State server;
  server.nextStart = LocalServerControl::StartError::portInUse;
  LocalServerModel model(LocalShare::wifiUpload, std::make_unique<FakeLocalServer>(server));
  LocalServerPage page(model);
  page.show();
  QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("serverToggle")), Qt::LeftButton);
  auto boxes = page.findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0]->text(), "Port 8080 is already in use. Choose another port.");
  boxes[0]->accept();
  EXPECT_FALSE(model.errorMessage());
}

TEST(DataPrivacyPage, EachRowOpensAServerWindowThatStopsOnClose) {
  std::vector<LocalShare> made;
  FakeLocalServer::State server;
  DataPrivacyPage page([&](LocalShare kind) {
    made.push_back(kind);
    return std::make_unique<FakeLocalServer>(server);
  });
  page.show();
  auto* row = page.findChild<ChevronRow*>(QStringLiteral("logExportRow"));
  ASSERT_TRUE(row);
  emit row->activated();
  ASSERT_EQ(made, std::vector<LocalShare>{LocalShare::logExport});
  QPointer<QDialog> dialog = page.window()->findChild<QDialog*>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Log Export");
  QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("serverToggle")), Qt::LeftButton);
  EXPECT_TRUE(server.running);
  dialog->reject();
  EXPECT_FALSE(server.running) << "closing the window stops its server";
  EXPECT_TRUE(page.findChild<ChevronRow*>(QStringLiteral("wifiUploadRow")));
  EXPECT_TRUE(page.findChild<ChevronRow*>(QStringLiteral("certificateServerRow")));
}

}  // namespace
}  // namespace vindle::app
