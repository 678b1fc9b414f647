#include "app_models/servers/editor/protocol_picker_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

using M = ProtocolMaturity;
using P = ProxyProtocol;

// Each section as "Title: row row ...", the marked row with a "*".
QStringList layout(const ProtocolPickerModel& model) {
  QStringList out;
  for (const auto& section : model.sections()) {
    QStringList rows;
    for (const auto& row : section.rows) rows << row.text + (row.checked ? QStringLiteral("*") : QString());
    out << section.title + QStringLiteral(": ") + rows.join(QLatin1Char(' '));
  }
  return out;
}

const QString kStable = QStringLiteral(
    "Stable: Shadowsocks ShadowsocksR Vmess VLESS Socks5 Socks5 Over TLS HTTP HTTPS HTTP2 Trojan Snell AnyTLS "
    "Hysteria Hysteria2 WireGuard TUIC SSH Brook Mieru Juicity OpenConnect");

TEST(ProtocolPicker, SectionsFollowTheLevelsAskedForAndHoldOnlySelectableProtocols) {
  struct Row {
    const char* name;
    P selected;
    std::vector<M> levels;
    QStringList sections;
  } rows[] = {
      {"the editor's levels", P::trojan, ProtocolPickerModel::editorMaturities(),
       {QString(kStable).replace(QStringLiteral("Trojan"), QStringLiteral("Trojan*"))}},
      {"no levels", P::trojan, {}, {}},
      {"only levels no selectable protocol has", P::vmess, {M::unimplemented, M::meta}, {}},
      {"a group is never offered nor marked", P::haGroup, {M::ga}, {kStable}},
      {"a relay", P::relay, {M::meta, M::ga, M::unimplemented}, {kStable}},
      {"a subscription", P::subscribe, {M::experimental, M::ga}, {kStable}},
  };
  for (const auto& row : rows) {
    ProtocolPickerModel model(row.selected, row.levels);
    EXPECT_EQ(layout(model), row.sections) << row.name;
  }
  // Among the stable rows: 21 protocols, none of the five kept from users.
  ProtocolPickerModel model(P::shadowsocks, ProtocolPickerModel::editorMaturities());
  const auto sections = model.sections();
  ASSERT_EQ(sections.size(), 1u);
  const auto& stable = sections.front();
  EXPECT_EQ(stable.rows.size(), 21u);
  for (P hidden : {P::subscribe, P::openWeb, P::lua, P::haGroup, P::relay})
    for (const auto& r : stable.rows) EXPECT_NE(r.protocol, hidden) << r.text.toStdString();
  EXPECT_EQ(stable.footer, QStringLiteral("Production-ready, stable transport protocol."));
}

TEST(ProtocolPicker, FootersComeOnlyFromLevelsSomeProtocolHas) {
  struct Row {
    M level;
    QString title, footer;
  } rows[] = {
      {M::ga, "Stable", "Production-ready, stable transport protocol."},
      {M::beta, "Beta", ""},
      {M::experimental, "Experimental", ""},
      {M::unimplemented, "Unavailable", "Protocol support is on the roadmap but not yet implemented."},
      {M::meta, "Internal", "Internal meta-protocol, not a transport."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProtocolPickerModel::sectionTitle(row.level), row.title);
    EXPECT_EQ(ProtocolPickerModel::sectionFooter(row.level), row.footer) << row.title.toStdString();
  }
}

TEST(ProtocolPicker, EveryChoiceIsWrittenAndLeaves) {
  ProtocolPickerModel model(P::vless, ProtocolPickerModel::editorMaturities());
  QSignalSpy written(&model, &ProtocolPickerModel::selectedChanged);
  QSignalSpy left(&model, &ProtocolPickerModel::dismissRequested);
  // The choice is written before the picker asks to close.
  QStringList order;
  QObject::connect(&model, &ProtocolPickerModel::selectedChanged, &model, [&] { order << "written"; });
  QObject::connect(&model, &ProtocolPickerModel::dismissRequested, &model, [&] { order << "left"; });
  model.select(P::vless);  // the marked row: written again, and the picker closes
  model.select(P::wireguard);
  EXPECT_EQ(written.count(), 2);
  EXPECT_EQ(left.count(), 2);
  EXPECT_EQ(order, (QStringList{"written", "left", "written", "left"}));
  EXPECT_EQ(model.selected(), P::wireguard);
  EXPECT_EQ(layout(model).join(QString()).count(QLatin1Char('*')), 1);
  EXPECT_TRUE(layout(model).front().contains(QStringLiteral("WireGuard*")));
}

}  // namespace
}  // namespace vindle::app
