// xHTTP's options for an outbound, shared by its HTTP/2 and HTTP/3 paths.
#pragma once

#include "common/outbound.h"
#include "transport/xhttp.h"

namespace vc::xhttp {

// Host from the transport host, else the TLS name, else the server;
// stream-up over HTTP/2 or HTTP/3. Points into the outbound.
vc_xhttp_opts_t outbound_options(const vc_outbound_t* o);

}  // namespace vc::xhttp
