#include "app_models/servers/editor/protocol_picker_model.h"

#include "app_models/servers/server_labels.h"

#include <algorithm>

#include "support/named_value.h"

namespace vindle::app {

ProtocolPickerModel::ProtocolPickerModel(ProxyProtocol selected, std::vector<ProtocolMaturity> visibleMaturities,
                                         QObject* parent)
    : QObject(parent), selected_(selected), visible_(std::move(visibleMaturities)) {}

const std::vector<ProtocolMaturity>& ProtocolPickerModel::editorMaturities() {
  static const std::vector<ProtocolMaturity> levels = {ProtocolMaturity::ga, ProtocolMaturity::beta,
                                                       ProtocolMaturity::experimental};
  return levels;
}

namespace {

struct MaturityText {
  ProtocolMaturity maturity;
  const char* title;
  const char* footer;
};

constexpr MaturityText kMaturityTexts[] = {
    {ProtocolMaturity::ga, QT_TR_NOOP("Stable"), QT_TR_NOOP("Production-ready, stable transport protocol.")},
    {ProtocolMaturity::beta, QT_TR_NOOP("Beta"), QT_TR_NOOP("Works for most servers; details may still change.")},
    {ProtocolMaturity::experimental, QT_TR_NOOP("Experimental"), QT_TR_NOOP("Early support; expect rough edges.")},
    {ProtocolMaturity::unimplemented, QT_TR_NOOP("Unavailable"),
     QT_TR_NOOP("Protocol support is on the roadmap but not yet implemented.")},
    {ProtocolMaturity::meta, QT_TR_NOOP("Internal"), QT_TR_NOOP("Internal meta-protocol, not a transport.")},
};

// An unknown level has no texts (tr of none is an empty string).
const MaturityText& maturityText(ProtocolMaturity maturity) {
  static constexpr MaturityText kNone{};
  return rowWith(kMaturityTexts, &MaturityText::maturity, maturity, kNone);
}

}  // namespace

QString ProtocolPickerModel::sectionTitle(ProtocolMaturity maturity) { return tr(maturityText(maturity).title); }

QString ProtocolPickerModel::sectionFooter(ProtocolMaturity maturity) {
  const auto& all = allProxyProtocols();
  bool someoneHasIt = std::any_of(all.begin(), all.end(), [&](ProxyProtocol p) { return vindle::maturity(p) == maturity; });
  if (!someoneHasIt) return QString();
  return tr(maturityText(maturity).footer);
}

std::vector<ProtocolPickerModel::Section> ProtocolPickerModel::sections() const {
  std::vector<Section> sections;
  for (ProtocolMaturity level : visible_) {
    Section section{level, sectionTitle(level), sectionFooter(level), {}};
    for (ProxyProtocol protocol : allProxyProtocols()) {
      if (maturity(protocol) != level || !isUserSelectable(protocol)) continue;
      section.rows.push_back({protocol, protocolName(protocol), protocol == selected_});
    }
    if (!section.rows.empty()) sections.push_back(std::move(section));
  }
  return sections;
}

void ProtocolPickerModel::select(ProxyProtocol protocol) {
  selected_ = protocol;
  emit selectedChanged(protocol);  // written again even when unchanged
  emit dismissRequested();
}

}  // namespace vindle::app
