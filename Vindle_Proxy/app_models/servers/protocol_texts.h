#pragma once

// The words for how far a protocol's support has come, shown beside it.

#include <QString>

#include "model/proxy_protocol.h"

namespace vindle::app {

QString protocolMaturityText(ProtocolMaturity maturity);
inline QString protocolMaturityText(ProxyProtocol protocol) { return protocolMaturityText(maturity(protocol)); }

}  // namespace vindle::app
