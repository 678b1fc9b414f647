#pragma once

// The routing tab's page over fakes: its model, the services the page binds
// and the destinations it may lead to.

#include "app/shell/destinations.h"
#include "app/routing/routing_pages.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app::testing {

struct RoutingPageFakes {
  FakeScheduler clock;
  ToastCenter toasts{clock};
  FakeConnection connection;
  FakePolicyGroups groups;
  FakeRoutingProfiles profiles;
  FakeRoutingConfigs configs;
  Destinations destinations;
  RoutingScreenModel model{connection, configs};

  RoutingPageServices services() { return {model, groups, profiles, toasts, destinations, {}}; }
};

}  // namespace vindle::app::testing
