#include "app_models/routing/tunnel_options_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace vindle::app {
namespace {

// The store's values when nothing is stored: the exclusion of local
// networks is on, every other switch off, the port absent (0).
class FakeTunnelOptions final : public TunnelOptionsStore {
 public:
  std::map<TunnelSwitch, bool> values{{TunnelSwitch::excludeLocalNetworks, true}};
  qint64 storedPort = 0;
  bool value(TunnelSwitch key) const override {
    auto it = values.find(key);
    return it != values.end() && it->second;
  }
  bool setValue(TunnelSwitch key, bool on) override {
    if (refuseWrites) return false;
    values[key] = on;
    return true;
  }
  qint64 port() const override { return storedPort; }
  bool setPort(qint64 port) override {
    if (refuseWrites) return false;
    storedPort = port;
    return true;
  }
  bool refuseWrites = false;  // the settings file refuses every write
};

QStringList titles(const TunnelOptionsModel& model) {
  QStringList out;
  for (const auto& section : model.sections()) {
    for (std::size_t i = 0; i < section.rows.size(); ++i) {
      out << section.rows[i].title + (section.rows[i].on ? "=on" : "=off");
      if (i == 0 && section.portRow) out << "Port";  // the port field follows the first row
    }
  }
  return out;
}

TEST(TunnelOptions, PortEntries) {
  const struct {
    QString typed;
    qint64 stored;
  } cases[] = {
      {"8080", 8080}, {"80a80", 8080}, {"-5", 5},       {"", 7890},          {"0", 7890},
      {"70000", 7890}, {"65535", 65535}, {" 1 ", 1},   {"99999999999999999999999", 7890},
      {"\u0661\u0662\u0663", 123},  // Arabic-Indic digits are numbers too
  };
  for (const auto& c : cases) {
    FakeTunnelOptions store;
    TunnelOptionsModel model(store);
    QSignalSpy changed(&model, &TunnelOptionsModel::changed);
    model.setPortText(c.typed);
    EXPECT_EQ(store.storedPort, c.stored) << c.typed.toStdString();
    EXPECT_EQ(model.portText(), QString::number(c.stored)) << c.typed.toStdString();
    EXPECT_EQ(changed.count(), 1);
  }
}

TEST(TunnelOptions, FreshInstallationAndDependentRows) {
  FakeTunnelOptions store;
  TunnelOptionsModel model(store);
  EXPECT_EQ(titles(model), (QStringList{"Include All Networks=off", "Enforce Routes=off", "TCP Fast Open=off",
                                        "TLS Fragment=off", "DNS Direct Fallback=off",
                                        "Use System DNS for Direct Domains=off", "Local Proxy (Proxy Sharing)=off"}));
  EXPECT_EQ(model.portText(), "7890");  // stored 0 shows the default

  model.setSwitch(TunnelSwitch::includeAllNetworks, true);
  model.setSwitch(TunnelSwitch::localProxy, true);
  EXPECT_EQ(titles(model),
            (QStringList{"Include All Networks=on", "Exclude Local Networks=on", "Enforce Routes=off",
                         "TCP Fast Open=off", "TLS Fragment=off", "DNS Direct Fallback=off",
                         "Use System DNS for Direct Domains=off", "Local Proxy (Proxy Sharing)=on", "Port",
                         "Allow LAN Access=off"}));

  // Hiding leaves the dependent values stored.
  model.setSwitch(TunnelSwitch::allowLan, true);
  model.setSwitch(TunnelSwitch::localProxy, false);
  EXPECT_TRUE(store.value(TunnelSwitch::allowLan));
  EXPECT_FALSE(titles(model).contains("Allow LAN Access=on"));
}

// The settings file refuses: the change is said, the rows and the port
// show what is stored.
TEST(TunnelOptions, AChangeTheStoreRefusesIsSaidAndTheStoredValuesStayShown) {
  const struct {
    const char* name;
    std::function<void(TunnelOptionsModel&)> change;
  } cases[] = {
      {"switch", [](TunnelOptionsModel& m) { m.setSwitch(TunnelSwitch::localProxy, true); }},
      {"port", [](TunnelOptionsModel& m) { m.setPortText("8080"); }},
  };
  for (const auto& c : cases) {
    FakeTunnelOptions store;
    store.refuseWrites = true;
    TunnelOptionsModel model(store);
    QSignalSpy refused(&model, &TunnelOptionsModel::notSaved);
    c.change(model);
    ASSERT_EQ(refused.count(), 1) << c.name;
    EXPECT_TRUE(refused[0][0].toString().contains("could not be saved")) << c.name;
    EXPECT_FALSE(store.value(TunnelSwitch::localProxy)) << c.name;
    EXPECT_EQ(store.storedPort, 0) << c.name;
    EXPECT_EQ(model.portText(), "7890") << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
