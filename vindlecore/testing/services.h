// The services a test program's engines are made in: one for the process,
// as the helper makes, so that engines of one test share a port, a group's
// probe and the fake-IP pool as the helper's do.
#pragma once

#include "vindlecore/vindlecore.h"

namespace vc::testing {
inline vc_services_t* test_services() {
  static vc_services_t* services = vc_services_new();  // lives for the test program
  return services;
}
}  // namespace vc::testing
