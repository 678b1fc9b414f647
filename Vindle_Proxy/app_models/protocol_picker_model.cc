#include "app_models/protocol_picker_model.h"

#include <algorithm>

namespace vindle::app {

ProtocolPickerModel::ProtocolPickerModel(ProxyProtocol selected, std::vector<ProtocolMaturity> visibleMaturities,
                                         QObject* parent)
    : QObject(parent), selected_(selected), visible_(std::move(visibleMaturities)) {}

const std::vector<ProtocolMaturity>& ProtocolPickerModel::editorMaturities() {
  static const std::vector<ProtocolMaturity> levels = {ProtocolMaturity::ga, ProtocolMaturity::beta,
                                                       ProtocolMaturity::experimental};
  return levels;
}

QString ProtocolPickerModel::sectionTitle(ProtocolMaturity maturity) {
  switch (maturity) {
    case ProtocolMaturity::ga: return tr("Stable");
    case ProtocolMaturity::beta: return tr("Beta");
    case ProtocolMaturity::experimental: return tr("Experimental");
    case ProtocolMaturity::unimplemented: return tr("Unavailable");
    case ProtocolMaturity::meta: return tr("Internal");
  }
  return QString();
}

QString ProtocolPickerModel::sectionFooter(ProtocolMaturity maturity) {
  const auto& all = allProxyProtocols();
  bool someoneHasIt = std::any_of(all.begin(), all.end(), [&](ProxyProtocol p) { return vindle::maturity(p) == maturity; });
  if (!someoneHasIt) return QString();
  switch (maturity) {
    case ProtocolMaturity::ga: return tr("Production-ready, stable transport protocol.");
    case ProtocolMaturity::beta: return tr("Works for most servers; details may still change.");
    case ProtocolMaturity::experimental: return tr("Early support; expect rough edges.");
    case ProtocolMaturity::unimplemented: return tr("Protocol support is on the roadmap but not yet implemented.");
    case ProtocolMaturity::meta: return tr("Internal meta-protocol, not a transport.");
  }
  return QString();
}

std::vector<ProtocolPickerModel::Section> ProtocolPickerModel::sections() const {
  std::vector<Section> sections;
  for (ProtocolMaturity level : visible_) {
    Section section{level, sectionTitle(level), sectionFooter(level), {}};
    for (ProxyProtocol protocol : allProxyProtocols()) {
      if (maturity(protocol) != level || !isUserSelectable(protocol)) continue;
      auto name = rawValue(protocol);
      section.rows.push_back(
          {protocol, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), protocol == selected_});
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
