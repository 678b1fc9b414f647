#include "app_models/servers/protocol_texts.h"

#include <QCoreApplication>

namespace vindle::app {

namespace {

struct ProtocolTexts {
  Q_DECLARE_TR_FUNCTIONS(ProtocolTexts)
};

}  // namespace

QString protocolMaturityText(ProtocolMaturity maturity) {
  switch (maturity) {
    case ProtocolMaturity::ga: return ProtocolTexts::tr("Production-ready, stable transport protocol.");
    case ProtocolMaturity::beta: return ProtocolTexts::tr("Works for most servers; details may still change.");
    case ProtocolMaturity::experimental: return ProtocolTexts::tr("Early support; expect rough edges.");
    case ProtocolMaturity::unimplemented:
      return ProtocolTexts::tr("Protocol support is on the roadmap but not yet implemented.");
    case ProtocolMaturity::meta: return ProtocolTexts::tr("Internal meta-protocol, not a transport.");
  }
  return {};
}

}  // namespace vindle::app
