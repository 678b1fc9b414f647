#include "app_models/lan/local_server_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/testing/fake_local_server.h"

namespace vindle::app {
namespace {

using testing::FakeLocalServer;
using StartError = LocalServerControl::StartError;

struct Screen {
  FakeLocalServer::State server;
  LocalServerModel model;
  explicit Screen(LocalShare kind) : model(kind, std::make_unique<FakeLocalServer>(server)) {}
};

TEST(LocalServerModel, StoppedAndRunningLooks) {
  struct Row {
    LocalShare kind;
    const char* stopped;
    const char* running;
    bool code;
    bool port;
  };
  for (const Row& r : {Row{LocalShare::wifiUpload, "Wi-Fi Upload Disabled", "Wi-Fi Upload Enabled", true, true},
                       Row{LocalShare::certificate, "Certificate Server Stopped", "Certificate Server Running", false,
                           false},
                       Row{LocalShare::logExport, "Log Export Stopped", "Log Export Running", false, false}}) {
    Screen s(r.kind);
    EXPECT_EQ(s.model.statusTitle(), r.stopped);
    EXPECT_EQ(s.model.buttonTitle(), "Start Server");
    EXPECT_FALSE(s.model.addressShown());
    EXPECT_FALSE(s.model.codeShown());
    EXPECT_EQ(s.model.portEditable(), r.port);
    EXPECT_TRUE(s.server.starts.empty()) << "nothing starts on its own";

    s.model.toggle();
    EXPECT_EQ(s.model.statusTitle(), r.running);
    EXPECT_EQ(s.model.buttonTitle(), "Stop Server");
    EXPECT_TRUE(s.model.addressShown());
    EXPECT_EQ(s.model.url(), "http://192.168.1.20:8080");
    EXPECT_EQ(s.model.codeShown(), r.code);
    EXPECT_FALSE(s.model.portEditable()) << "no port changes while running";
    ASSERT_EQ(s.server.starts.size(), 1u);
    EXPECT_EQ(s.server.starts[0], r.port ? std::optional<int>(8080) : std::nullopt);
    EXPECT_TRUE(s.model.footer().contains("10 minutes"));

    s.model.toggle();
    EXPECT_FALSE(s.model.running());
    EXPECT_EQ(s.server.stops, 1);
  }
}

TEST(LocalServerModel, PortIsCheckedBeforeStarting) {
  struct Row {
    const char* text;
    std::optional<int> started;
  };
  for (const Row& r : {Row{"9090", 9090}, Row{" 1 ", 1}, Row{"65535", 65535}, Row{"0", std::nullopt},
                       Row{"65536", std::nullopt}, Row{"-1", std::nullopt}, Row{"80a", std::nullopt},
                       Row{"", std::nullopt}}) {
    SCOPED_TRACE(r.text);
    Screen s(LocalShare::wifiUpload);
    s.model.setPortText(QString::fromUtf8(r.text));
    s.model.toggle();
    if (r.started) {
      ASSERT_EQ(s.server.starts.size(), 1u);
      EXPECT_EQ(s.server.starts[0], r.started);
      EXPECT_FALSE(s.model.errorMessage());
    } else {
      EXPECT_TRUE(s.server.starts.empty());
      EXPECT_EQ(s.model.errorMessage(), "Enter a port between 1 and 65535.");
      s.model.dismissError();
      EXPECT_FALSE(s.model.errorMessage());
    }
  }
}

TEST(LocalServerModel, StartFailuresShowAnErrorAndStayStopped) {
  struct Row {
    StartError error;
    const char* message;
  };
  for (const Row& r : {Row{StartError::portInUse, "Port 8080 is already in use. Choose another port."},
                       Row{StartError::permissionDenied, "Vindle Proxy may not listen on this port."},
                       Row{StartError::failed, "The server could not start."}}) {
    Screen s(LocalShare::wifiUpload);
    s.server.nextStart = r.error;
    s.model.toggle();
    EXPECT_FALSE(s.model.running());
    EXPECT_EQ(s.model.errorMessage(), r.message);
    EXPECT_TRUE(s.model.portEditable());
  }
}

TEST(LocalServerModel, ServerChangesReachTheScreen) {
  Screen s(LocalShare::wifiUpload);
  QSignalSpy changed(&s.model, &LocalServerModel::changed);
  s.model.toggle();
  EXPECT_EQ(s.model.code(), "042917");
  // A new code after an upload.
  s.server.code = QStringLiteral("771203");
  s.server.handler();
  EXPECT_EQ(s.model.code(), "771203");
  // The server stopped after idling: stopped look and a notice, no error.
  s.server.running = false;
  s.server.handler();
  EXPECT_FALSE(s.model.running());
  EXPECT_FALSE(s.model.addressShown());
  EXPECT_EQ(s.model.notice(), "The server stopped after 10 minutes without a request.");
  EXPECT_FALSE(s.model.errorMessage());
  EXPECT_GE(changed.count(), 3);
  // Starting again clears the notice.
  s.model.toggle();
  EXPECT_TRUE(s.model.notice().isEmpty());
}

TEST(LocalServerModel, ClosingTheScreenStopsItsServer) {
  FakeLocalServer::State server;
  {
    LocalServerModel model(LocalShare::logExport, std::make_unique<FakeLocalServer>(server));
    model.toggle();
    model.close();
    EXPECT_FALSE(model.running());
    EXPECT_EQ(server.stops, 1);
    EXPECT_FALSE(server.running);
  }
  EXPECT_FALSE(server.handler) << "a gone screen hears nothing";
}

}  // namespace
}  // namespace vindle::app
