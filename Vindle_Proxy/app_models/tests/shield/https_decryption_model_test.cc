#include "app_models/shield/https_decryption_model.h"

#include <gtest/gtest.h>

#include "enginehost/native_core_bridge.h"

namespace vindle::app {
namespace {

struct Harness {
  HttpsDecryptionRecord stored{true, {}};
  int saves = 0;
  std::optional<QString> saveError;
  bool refuses = false;  // the record cannot be written
  QStringList saved, revealed;
  QString ranProgram;
  QStringList ranArguments;
  int exitCode = 0;

  HttpsDecryptionServices services() {
    HttpsDecryptionServices s;
    s.load = [this] { return stored; };
    s.save = [this](const HttpsDecryptionRecord& r) {
      if (refuses) return false;
      stored = r;
      ++saves;
      return true;
    };
    s.normalize = [](const QString& text) {
      return QString::fromStdString(enginehost::NativeCoreBridge::normalizeMitMHost(text.toStdString()));
    };
    s.saveRoot = [this](const QString& path) -> std::optional<QString> {
      if (saveError) return saveError;
      saved << path;
      return std::nullopt;
    };
    s.reveal = [this](const QString& path) { revealed << path; };
    s.run = [this](const QString& program, const QStringList& arguments, std::function<void(int)> done) {
      ranProgram = program;
      ranArguments = arguments;
      done(exitCode);
    };
    s.cli = QStringLiteral("/usr/bin/vindleproxy");
    s.rootPemFile = [] { return std::optional(QStringLiteral("/run/user/1000/root.pem")); };
    return s;
  }
};

TEST(HttpsDecryptionEditor, AddingHostNames) {
  const struct {
    const char* typed;
    QStringList after;  // starting from {"example.com"}
    bool fieldCleared;
    bool error;
  } cases[] = {
      {"  HTTPS://User@API.Example.org:8443/path ", {"example.com", "api.example.org"}, true, false},
      {"*.example.com", {"example.com"}, true, false},
      {".EXAMPLE.com", {"example.com"}, true, false},
      {"*.", {"example.com"}, true, false},
      {"https://", {"example.com"}, true, false},
      {"exa mple.org", {"example.com"}, false, true},
      {"bad!host.org", {"example.com"}, false, true},
  };
  for (const auto& c : cases) {
    Harness h;
    h.stored.hostnames = {QStringLiteral("example.com")};
    HttpsDecryptionModel model(h.services());
    model.setNewHostname(QString::fromUtf8(c.typed));
    model.addHostname();
    EXPECT_EQ(model.record().hostnames, c.after) << c.typed;
    EXPECT_EQ(h.stored.hostnames, c.after) << c.typed;
    EXPECT_EQ(model.newHostname().isEmpty(), c.fieldCleared) << c.typed;
    EXPECT_EQ(model.validationError().has_value(), c.error) << c.typed;
  }
}

TEST(HttpsDecryptionEditor, AddIsEnabledOnlyForText) {
  Harness h;
  HttpsDecryptionModel model(h.services());
  model.setNewHostname(QStringLiteral("  \n "));
  EXPECT_FALSE(model.canAdd());
  model.setNewHostname(QStringLiteral("  a "));
  EXPECT_TRUE(model.canAdd());
}

TEST(HttpsDecryptionEditor, SwitchAndDeletesAreStoredAtOnceAndKeepTheHosts) {
  Harness h;
  h.stored.hostnames = {QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test")};
  HttpsDecryptionModel model(h.services());
  model.setEnabled(false);
  EXPECT_FALSE(h.stored.enabled);
  EXPECT_EQ(h.stored.hostnames.size(), 3);
  model.setEnabled(true);
  model.deleteHostnames({2, 0, 7});
  EXPECT_EQ(h.stored.hostnames, QStringList{QStringLiteral("b.test")});
  EXPECT_EQ(h.saves, 3);
}

// Each change the store refuses: said, and the editor shows the stored
// record again; the next change that is stored clears the message.
TEST(HttpsDecryptionEditor, AChangeTheStoreRefusesIsToldAndUndone) {
  const struct {
    const char* name;
    std::function<void(HttpsDecryptionModel&)> change;
  } cases[] = {
      {"switch", [](HttpsDecryptionModel& m) { m.setEnabled(false); }},
      {"add", [](HttpsDecryptionModel& m) {
         m.setNewHostname(QStringLiteral("b.test"));
         m.addHostname();
       }},
      {"delete", [](HttpsDecryptionModel& m) { m.deleteHostnames({0}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.stored.hostnames = {QStringLiteral("a.test")};
    HttpsDecryptionModel model(h.services());
    h.refuses = true;
    c.change(model);
    EXPECT_EQ(model.errorMessage(), QStringLiteral("Couldn't save the change: the configuration could not be written."));
    EXPECT_TRUE(model.record().enabled);
    EXPECT_EQ(model.record().hostnames, QStringList{QStringLiteral("a.test")});
    EXPECT_EQ(h.stored.hostnames, QStringList{QStringLiteral("a.test")});
    h.refuses = false;
    c.change(model);
    EXPECT_FALSE(model.errorMessage());
    EXPECT_EQ(h.saves, 1);
  }
}

TEST(HttpsDecryptionEditor, ExportingTheRoot) {
  Harness h;
  HttpsDecryptionModel model(h.services());
  model.exportRoot({});  // cancelled
  EXPECT_FALSE(model.errorMessage());
  EXPECT_TRUE(h.saved.isEmpty());
  model.exportRoot(QStringLiteral("/home/al/VindleProxyRootCA.cer"));
  EXPECT_EQ(h.revealed, QStringList{QStringLiteral("/home/al/VindleProxyRootCA.cer")});
  h.saveError = QStringLiteral("Permission denied");
  model.exportRoot(QStringLiteral("/root/x.cer"));
  EXPECT_EQ(model.errorMessage(), QStringLiteral("Failed to export: Permission denied"));
  EXPECT_EQ(h.revealed.size(), 1);
  h.saveError.reset();
  model.exportRoot({});
  EXPECT_FALSE(model.errorMessage());  // the next press clears it first
}

TEST(HttpsDecryptionEditor, TrustCommandLines) {
  Harness h;
  HttpsDecryptionModel model(h.services());
  model.trustInSystem();
  EXPECT_EQ(h.ranProgram, QStringLiteral("pkexec"));
  EXPECT_EQ(h.ranArguments, (QStringList{"/usr/bin/vindleproxy", "ca", "trust", "--from", "/run/user/1000/root.pem"}));
  EXPECT_FALSE(model.trustFailed());
  h.exitCode = 126;  // the password dialog was dismissed
  model.untrustInSystem();
  EXPECT_EQ(h.ranArguments, (QStringList{"/usr/bin/vindleproxy", "ca", "untrust"}));
  EXPECT_TRUE(model.trustFailed());
  EXPECT_TRUE(model.trustMessage()->contains(QStringLiteral("126")));
}

}  // namespace
}  // namespace vindle::app
