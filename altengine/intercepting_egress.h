// The legacy interception server's HTTP pipeline on an egress: a flow that
// the alternative engine's egress carries passes through the interception
// server's HttpInterceptor (its header and body rewrite rules, message
// scripts and exchange log) before the protocol's own codec, both ways.
// Plain HTTP/1.x of the flow is what the interceptor sees: the codec wraps
// the bytes the channel reads and unwraps what the upstream sends back.
//
// An answer of the interceptor's own (the "400 Bad Request" of a refused
// request head) goes back to the channel's peer; a refused message closes
// the channel, as the interception server closes its connection.
#pragma once

#include <memory>

#include "egress.h"

namespace vindle::interception {
struct InterceptorServices;
}

namespace vc::alt {

// `inner` keeps its class name and protocol texts; the rewrite engine and
// script of `services` must outlive the flow.
EgressKind intercepting_egress(EgressKind inner, const vindle::interception::InterceptorServices& services,
                               std::weak_ptr<EgressChannel> channel);

}  // namespace vc::alt
