// The resolver catalogue picker against the real tunnel helper: a client
// network namespace joined to a far one by a veth pair, ss-server on the far
// side and a DoH resolver there (dnsdist with a test CA, in front of
// dnsmasq). The tunnel runs with a resolver that answers nothing; a resolver
// typed into the picker's add form becomes the Smart DNS upstream, the
// running helper is told ("smartdns" over its control socket, as the VPN
// controller sends it), and a lookup through the tunnel is answered over DoH.
// No plain DNS packet goes to that resolver's address (tcpdump on the
// client's link).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dns/resolver_picker_page.h"
#include "app/dns/smart_dns_store.h"
#include "app_models/platform/qt_scheduler.h"
#include "storage/settings_store.h"
#include "app/tests/qt_settle.h"
#include "app/tests/tunnel_lab.h"
#include "core_services/core_services.h"
#include "testing/child_process.h"
#include "vpn/helper/helper_connection.h"

namespace vindle {
namespace {

using namespace std::chrono_literals;

using vindle::testing::readFile;
using vindle::testing::settle;

class SmartDnsEndToEnd : public testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-sdns", {"/usr/bin/ss-server", "/usr/bin/dnsdist", "/usr/sbin/dnsmasq", "/usr/bin/dig",
                            "/usr/bin/openssl", "/usr/bin/tcpdump"});
    if (IsSkipped() || HasFatalFailure()) return;
    at("ip addr add 198.51.100.53/32 dev lo");

    startUdpPeer();

    auto resolver = testing::prepareDoHResolver(far_, root_);
    ASSERT_TRUE(resolver) << "openssl could not make the resolver's certificates";
    spawn(resolver->dnsmasq, root_ / "dnsmasq.out");
    spawn(resolver->dnsdist, root_ / "dnsdist.out");
    ASSERT_TRUE(farListensOn("198.51.100.53:443")) << readFile(root_ / "dnsdist.out");
    ASSERT_TRUE(farListensOn("203.0.113.1:8388"));

    extraEnvironment_ = "VINDLE_PROXY_DNS_CA_FILE=" + (root_ / "ca.pem").string();
    shareStores();
    ::setenv("VINDLE_PROXY_DNS_CA_FILE", (root_ / "ca.pem").c_str(), 1);
  }
};

TEST_F(SmartDnsEndToEnd, ResolverTypedIntoThePickerAnswersTheTunnelsLookupsOverDoH) {
  int status = 0;
  std::string imported = verb("link import '" + vindle::testing::labShareLink() + "'", &status);
  ASSERT_EQ(status, 0) << imported;
  // Before the choice: a DoH resolver nobody serves.
  std::string chosen = verb("dns use custom https://198.51.100.99/dns-query", &status);
  ASSERT_EQ(status, 0) << chosen;
  // Direct names' queries are the ones the encrypted resolver takes; those of
  // names routed through the proxy fail on purpose (it cannot carry them).
  std::string mode = verb("routing direct", &status);
  ASSERT_EQ(status, 0) << mode;
  ASSERT_NO_FATAL_FAILURE(connectLab());
  EXPECT_NE(in("dig +short +tries=1 +time=3 @198.18.0.53 TXT txt.test"), "\"via-doh\"\n");

  // Every DNS packet on the client's link from here on.
  pid_t capture = spawn({"ip", "netns", "exec", name_, "tcpdump", "-i", "vc0", "-n", "-l", "-U", "udp port 53 or tcp "
                         "port 53"},
                        root_ / "tcpdump.out");
  ASSERT_TRUE(testing::waitFor([&] { return readFile(root_ / "tcpdump.out").find("listening on") != std::string::npos; },
                               15s));
  // A packet the capture must see: plain DNS to the far side's address.
  in("dig +tries=1 +time=1 @203.0.113.1 control.test");

  app::QtMainExecutor main;
  vpn::HelperConnectionOptions options;
  options.socketPath = controlSocket();
  options.followEvents = false;
  vpn::HelperTunnelConnection helper(main, options);
  std::optional<bool> applied;
  app::StoreSmartDns services(app::CoreServiceAccess::process().settings(), [&](std::function<void(bool)> done) {
    helper.sendProviderMessage("smartdns", [&, done](std::optional<vpn::TunnelError> error,
                                                     std::optional<std::string> reply) {
      applied = !error && reply && *reply == "ok";
      done(*applied);
    });
  });
  app::ResolverPickerModel model(services);
  app::ResolverPickerPage page(model);
  page.resize(520, 700);
  page.show();
  ASSERT_TRUE(settle([&] { return model.catalogueLoaded(); }, 30s));

  // The add form: typed, saved.
  auto* add = page.findChild<QToolButton*>(QStringLiteral("addResolver"));
  ASSERT_NE(add, nullptr);
  add->click();
  auto* sheet = page.findChild<QDialog*>(QStringLiteral("addResolverSheet"));
  ASSERT_TRUE(sheet && sheet->isVisible());
  auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("customResolverInput"));
  QTest::keyClicks(field, QStringLiteral(" https://198.51.100.53/dns-query "));
  sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_TRUE(settle([&] { return applied.has_value(); }, 20s)) << vpnLog();
  EXPECT_TRUE(*applied) << vpnLog();
  EXPECT_EQ(app::CoreServiceAccess::process().settings().smartDNSSelectedResolverID(),
            "https://198.51.100.53/dns-query");

  std::string answer;
  testing::waitFor([&] {
    answer = in("dig +short +tries=1 +time=4 @198.18.0.53 TXT txt.test");
    return answer == "\"via-doh\"\n";
  }, 30s);
  EXPECT_EQ(answer, "\"via-doh\"\n") << vpnLog() << readFile(root_ / "dnsdist.out");
  EXPECT_NE(readFile(root_ / "dnsmasq.log").find("query[TXT] txt.test from 198.51.100.53"), std::string::npos)
      << "asked by dnsdist, the DoH front";

  ::kill(capture, SIGINT);
  ::waitpid(capture, nullptr, 0);
  std::erase(pids_, capture);
  const std::string packets = readFile(root_ / "tcpdump.out");
  EXPECT_NE(packets.find("203.0.113.1.53:"), std::string::npos) << "the capture saw the control query\n" << packets;
  EXPECT_EQ(packets.find("198.51.100.53.53:"), std::string::npos) << "plain DNS to the resolver\n" << packets;
  verb("disconnect");
}

}  // namespace
}  // namespace vindle
