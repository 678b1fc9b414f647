#include "app_models/routing/tunnel_options_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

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
  void setValue(TunnelSwitch key, bool on) override { values[key] = on; }
  qint64 port() const override { return storedPort; }
  void setPort(qint64 port) override { storedPort = port; }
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

}  // namespace
}  // namespace vindle::app
