// The Mullvad sign-in screen's model, as the application runs it, against a
// loopback vendor mock: signs in, adds the one relay the mock lists and saves
// it in this machine's real server repository (run it inside a private mount
// namespace). The relay is the WireGuard peer given on the command line.
// Prints one JSON line: the saved server's id and the device's public key,
// which the caller admits to its peer. The same host is a V2Board panel whose
// subscription lists one server. With --serve it only serves the mock
// (for the real program): it prints the mock's address and CA file, then
// serves until its standard input closes.
//
//   mullvad-flow-mock [--serve] RELAY_IPV4 RELAY_PUBLIC_KEY CLIENT_ADDRESS GATEWAY_IPV4

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app_models/providers/provider_account_services.h"
#include "app_models/platform/qt_scheduler.h"
#include "core_services/core_services.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "support/json.h"
#include "testing/https_vendor_mock.h"

using namespace vindle;

int main(int argc, char** argv) {
  const bool serveOnly = argc == 6 && std::string(argv[1]) == "--serve";
  if (serveOnly) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::cerr << "usage: mullvad-flow-mock [--serve] RELAY_IPV4 RELAY_PUBLIC_KEY CLIENT_ADDRESS GATEWAY_IPV4\n";
    return 2;
  }
  QCoreApplication application(argc, argv);
  testing::TestCertificates certificates;
  testing::HttpsVendorMock vendor(certificates);
  std::string devicePublicKey;
  vendor.reply("POST", "/auth/v1/token", 200, R"({"access_token":"tok","expiry":"2099-01-01T00:00:00.000Z"})");
  vendor.reply("GET", "/accounts/v1/accounts/me", 200, R"({"id":"acc","expiry":"2099-01-01T00:00:00Z"})");
  vendor.route("POST", "/accounts/v1/devices", [&](const testing::RecordedRequest& request) {
    auto body = parseJSON(request.body);
    if (body && body->contains("pubkey") && (*body)["pubkey"].is_string())
      devicePublicKey = (*body)["pubkey"].get<std::string>();
    Json device{{"id", "dev-1"}, {"name", "flow test"}, {"pubkey", devicePublicKey}, {"ipv4_address", argv[3]}};
    return testing::MockReply{201, writeJSON(device)};
  });
  Json relays{{"locations", {{"se-got", {{"country", "Sweden"}, {"city", "Gothenburg"}}}}},
              {"wireguard",
               {{"ipv4_gateway", argv[4]},
                {"relays", Json::array({{{"hostname", "se-got-wg-001"},
                                         {"location", "se-got"},
                                         {"public_key", argv[2]},
                                         {"ipv4_addr_in", argv[1]}}})}}}};
  vendor.reply("GET", "/app/v1/relays", 200, writeJSON(relays));
  // A V2Board panel on the same host: any account signs in, and its
  // subscription lists one server.
  vendor.reply("POST", "/api/v1/passport/auth/login", 200, R"({"data":{"auth_data":"Bearer panel-token"}})");
  vendor.route("GET", "/api/v1/user/getSubscribe", [&](const testing::RecordedRequest&) {
    return testing::MockReply{200, writeJSON(Json{{"data", {{"subscribe_url", vendor.url("/sub")}}}})};
  });
  vendor.reply("GET", "/sub", 200, "ss://YWVzLTI1Ni1nY206cGFzcw@192.0.2.9:8388#Panel-01\n");
  if (!certificates.ok() || !vendor.start()) {
    std::cerr << "mullvad-flow-mock: the vendor mock did not start\n";
    return 1;
  }
  if (serveOnly) {
    std::cout << writeJSON(Json{{"url", vendor.url()}, {"ca", certificates.caFile().string()}}) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  ::setenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE", certificates.caFile().c_str(), 1);

  app::QtMainExecutor main;
  std::optional<ProxyServer> saved;
  auto& repository = vindle::app::CoreServiceAccess::process().servers();
  app::SessionMullvadService service(vendor.url(), vindle::app::CoreServiceAccess::process().keychain(),
                                     [&](const ProxyServer& server) {
                                       repository.addServer(server);
                                       saved = server;
                                     },
                                     main);
  app::MullvadSignInModel model(service);
  auto settle = [&](const std::function<bool()>& done) {
    QDeadlineTimer deadline(120000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
  };
  model.setAccountNumber(QStringLiteral("1234 5678 9012 3456"));
  model.signIn();
  if (!settle([&] { return !model.busy(); }) || model.error() ||
      model.content() != app::MullvadSignInModel::Content::signedIn) {
    std::cerr << "mullvad-flow-mock: sign-in failed: " << model.error().value_or(QString()).toStdString() << "\n";
    return 1;
  }
  model.addServer(QStringLiteral("se-got-wg-001"));
  if (!settle([&] { return !model.busy(); }) || !saved) {
    std::cerr << "mullvad-flow-mock: the server was not saved: " << model.error().value_or(QString()).toStdString()
              << "\n";
    return 1;
  }
  std::cout << writeJSON(Json{{"server", saved->id.string()}, {"pubkey", devicePublicKey}}) << std::endl;
  return 0;
}
