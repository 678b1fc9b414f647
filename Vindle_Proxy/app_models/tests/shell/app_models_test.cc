#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "app_models/shell/app_launch.h"
#include "app_models/platform/instance_channel.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/splash_model.h"
#include "app_models/shell/status_footer_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/settings/theme_manager.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeScheduler;
using testing::FakeServers;
using testing::MemoryPreferences;

Toast toast(const char* title, std::optional<QString> message = std::nullopt) {
  return Toast(Toast::Style::info, QString::fromLatin1(title), std::move(message));
}

QStringList titles(const ToastCenter& center) {
  QStringList out;
  for (const auto& t : center.queue()) out << t.title;
  return out;
}

// --- toasts ---------------------------------------------------------------

TEST(ToastCenter, ShowsAtOnceLeavesAfterDurationAndNextFollowsAfterGap) {
  FakeScheduler clock;
  ToastCenter center(clock);
  QSignalSpy changes(&center, &ToastCenter::changed);
  center.show(toast("A"));
  center.show(toast("B"));
  ASSERT_TRUE(center.current());
  EXPECT_EQ(center.current()->title, "A");
  clock.advance(2599);
  EXPECT_EQ(center.current()->title, "A");
  clock.advance(1);
  EXPECT_FALSE(center.current());
  clock.advance(219);
  EXPECT_FALSE(center.current());
  clock.advance(1);
  ASSERT_TRUE(center.current());
  EXPECT_EQ(center.current()->title, "B");
  EXPECT_GE(changes.count(), 4);
}

TEST(ToastCenter, DedupesAgainstTheLastQueuedOnly) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::optional<QString>>> shown;  // after "Screen" is current
    QStringList queued;
  };
  const QString m = QStringLiteral("m");
  const std::vector<Case> cases = {
      {"three equal: first queued, others dropped", {{"X", m}, {"X", m}, {"X", m}}, {"X"}},
      {"equal to the one on screen is queued", {{"Screen", std::nullopt}}, {"Screen"}},
      {"A, B, then A again: compared with B only", {{"A", std::nullopt}, {"B", std::nullopt}, {"A", std::nullopt}},
       {"A", "B", "A"}},
      {"same title, message vs none: queued", {{"X", m}, {"X", std::nullopt}}, {"X", "X"}},
      {"empty message differs from none", {{"X", QString()}, {"X", std::nullopt}}, {"X", "X"}},
  };
  for (const auto& c : cases) {
    FakeScheduler clock;
    ToastCenter center(clock);
    center.show(toast("Screen"));
    for (const auto& [title, message] : c.shown) center.show(toast(title, message));
    EXPECT_EQ(titles(center), c.queued) << c.name;
  }
}

TEST(ToastCenter, ShowDuringTheGapPresentsAtOnceAndNothingIsLostOrShownTwice) {
  FakeScheduler clock;
  ToastCenter center(clock);
  center.show(toast("A"));
  center.show(toast("B"));
  center.dismiss();  // the user taps A; B waits for the gap
  clock.advance(100);
  center.show(toast("C"));  // during the gap: jumps ahead of B
  ASSERT_TRUE(center.current());
  EXPECT_EQ(center.current()->title, "C");
  clock.advance(200);  // the gap's follow-up finds C on screen and leaves B queued
  EXPECT_EQ(center.current()->title, "C");
  EXPECT_EQ(titles(center), QStringList({"B"}));
  std::vector<QString> seen;
  QObject::connect(&center, &ToastCenter::changed, [&] {
    if (center.current() && (seen.empty() || seen.back() != center.current()->title)) {
      seen.push_back(center.current()->title);
    }
  });
  clock.advance(10000);
  EXPECT_EQ(seen, std::vector<QString>({"B"}));
  EXPECT_FALSE(center.current());
  EXPECT_TRUE(center.queue().empty());
}

TEST(ToastCenter, StaleTimerOfADismissedToastNeverDismissesTheNextOne) {
  FakeScheduler clock;
  ToastCenter center(clock);
  center.show(toast("A"));          // due at 2600
  clock.advance(2000);
  center.dismiss();                 // tapped early
  clock.advance(300);
  center.show(toast("B"));          // at 2300, due at 4900
  clock.advance(400);               // past A's old deadline
  ASSERT_TRUE(center.current());
  EXPECT_EQ(center.current()->title, "B");
  clock.advance(2199);
  EXPECT_TRUE(center.current());
  clock.advance(1);
  EXPECT_FALSE(center.current());
}

TEST(ToastCenter, RepeatedDismissalsKeepOneGapAndPresentEachQueuedToastOnce) {
  FakeScheduler clock;
  ToastCenter center(clock);
  center.show(toast("A"));
  center.show(toast("B"));
  center.show(toast("C"));
  center.dismiss();
  clock.advance(100);
  center.dismiss();  // nothing on screen: restarts the gap
  clock.advance(219);
  EXPECT_FALSE(center.current());
  clock.advance(1);
  ASSERT_TRUE(center.current());
  EXPECT_EQ(center.current()->title, "B");
  EXPECT_EQ(titles(center), QStringList({"C"}));
}

TEST(ToastCenter, OddDurationsTakeTheDefault) {
  for (double seconds : {-1.0, 0.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    FakeScheduler clock;
    ToastCenter center(clock);
    center.show(Toast(Toast::Style::error, QStringLiteral("E"), std::nullopt, seconds));
    clock.advance(2599);
    EXPECT_TRUE(center.current()) << seconds;
    clock.advance(1);
    EXPECT_FALSE(center.current()) << seconds;
  }
}

TEST(Toast, ButtonSymbolAndLabel) {
  Toast t(Toast::Style::warning, QStringLiteral("Title"), QString());
  EXPECT_FALSE(t.hasMessage());
  EXPECT_EQ(t.accessibleLabel(), "Title. ");
  EXPECT_EQ(t.symbol(), "exclamationmark.triangle.fill");
  t.actionTitle = QStringLiteral("Undo");
  EXPECT_FALSE(t.hasButton());  // a title without an action
  t.action = [] {};
  EXPECT_TRUE(t.hasButton());
  t.icon = QStringLiteral("bolt.circle.fill");
  EXPECT_EQ(t.symbol(), "bolt.circle.fill");
}

// --- footer -----------------------------------------------------------------

TEST(StatusFooter, StatusTable) {
  struct Case {
    ConnectionStatus status;
    bool loading;
    const char* text;
    ColourToken colour;
  };
  const char* connecting = "Connecting\u2026";
  const Case cases[] = {
      {ConnectionStatus::connected, false, "Connected", ColourToken::success},
      {ConnectionStatus::connected, true, "Connected", ColourToken::success},
      {ConnectionStatus::connecting, false, connecting, ColourToken::warning},
      {ConnectionStatus::reasserting, false, connecting, ColourToken::warning},
      {ConnectionStatus::disconnecting, false, connecting, ColourToken::warning},
      {ConnectionStatus::disconnected, true, connecting, ColourToken::warning},
      {ConnectionStatus::invalid, true, connecting, ColourToken::warning},
      {ConnectionStatus::disconnected, false, "Not Connected", ColourToken::textSecondary},
      {ConnectionStatus::invalid, false, "Not Connected", ColourToken::textSecondary},
  };
  for (const auto& c : cases) {
    auto status = footerStatus(c.status, c.loading);
    EXPECT_EQ(status.text, QString::fromUtf8(c.text)) << static_cast<int>(c.status) << c.loading;
    EXPECT_EQ(status.colour, c.colour) << static_cast<int>(c.status) << c.loading;
  }
}

struct FooterFixture {
  FakeConnection connection;
  FakeServers servers;
  testing::FakeFlags flags;
};

TEST(StatusFooter, ButtonIconEnabledAndServerByState) {
  struct Case {
    const char* name;
    std::optional<ServerSummary> defaultServer;
    ConnectionStatus status;
    std::optional<QString> connectedName;
    QString shownName, symbol, flag;
    bool enabled;
  };
  const QString bolt = QStringLiteral("bolt.circle.fill"), stop = QStringLiteral("stop.circle.fill");
  const QString globe = QStringLiteral("\U0001F310"), de = QStringLiteral("\U0001F1E9\U0001F1EA");
  const std::vector<Case> cases = {
      {"no server, down", std::nullopt, ConnectionStatus::disconnected, std::nullopt, "No Server Selected", bolt,
       globe, false},
      {"connected without a name", std::nullopt, ConnectionStatus::connected, QString(), "No Server Selected", stop,
       globe, true},
      {"default server, down", ServerSummary{"Berlin", "203.0.113.7"}, ConnectionStatus::disconnected, std::nullopt,
       "Berlin", bolt, de, true},
      {"unknown country shows the globe", ServerSummary{"Mars", "mars.example"}, ConnectionStatus::disconnected,
       std::nullopt, "Mars", bolt, globe, true},
      {"connected shows the tunnel's server", ServerSummary{"Other", "x"}, ConnectionStatus::connected,
       QStringLiteral("Berlin"), "Berlin", stop, globe, true},
      {"disconnecting keeps the bolt", ServerSummary{"Berlin", "h"}, ConnectionStatus::disconnecting, std::nullopt,
       "Berlin", bolt, globe, true},
  };
  for (const auto& c : cases) {
    FooterFixture f;
    f.servers.server = c.defaultServer;
    StatusFooterModel model(f.connection, f.servers, f.flags);
    f.connection.publish(c.status, false, c.connectedName);
    EXPECT_EQ(model.displayName(), c.shownName) << c.name;
    EXPECT_EQ(model.buttonSymbol(), c.symbol) << c.name;
    EXPECT_EQ(model.buttonEnabled(), c.enabled) << c.name;
    if (c.connectedName != QStringLiteral("Berlin")) {
      EXPECT_EQ(model.flag(), c.flag) << c.name;
    }
  }
}

TEST(StatusFooter, DefaultChangeWhileConnectedShowsAfterDisconnect) {
  FooterFixture f;
  f.servers.server = ServerSummary{"Old", "h"};
  StatusFooterModel model(f.connection, f.servers, f.flags);
  QSignalSpy changes(&model, &StatusFooterModel::changed);
  f.connection.publish(ConnectionStatus::connected, false, QStringLiteral("Old"), QStringLiteral("h"));
  f.servers.change(ServerSummary{"New", "n"});
  EXPECT_EQ(model.displayName(), "Old");
  f.connection.publish(ConnectionStatus::disconnected);
  EXPECT_EQ(model.displayName(), "New");
  EXPECT_GE(changes.count(), 3);
  model.toggle();
  EXPECT_EQ(f.connection.calls, std::vector<QString>({"toggle"}));
}

// Under an active profile the running tunnel follows the profile's pick (a
// pick reloads it), which is the default server the connect page's card
// shows: the footer names it too, not the server the tunnel started with.
TEST(StatusFooter, UnderAProfileTheFooterNamesTheProfilesPick) {
  struct Case {
    const char* name;
    bool profile;
    const char* shown;
  } cases[] = {{"no profile: the server it started with", false, "Old"},
               {"profile: its pick, as the card", true, "Pick"}};
  for (const auto& c : cases) {
    FooterFixture f;
    f.servers.profileActive = c.profile;
    f.servers.server = ServerSummary{"Old", "h"};
    StatusFooterModel model(f.connection, f.servers, f.flags);
    f.connection.publish(ConnectionStatus::connected, false, QStringLiteral("Old"), QStringLiteral("h"));
    EXPECT_EQ(model.displayName(), "Old") << c.name;
    f.servers.change(ServerSummary{"Pick", "203.0.113.7"});
    EXPECT_EQ(model.displayName(), QString::fromUtf8(c.shown)) << c.name;
  }
}

TEST(StatusFooter, DisabledButtonDoesNotToggle) {
  FooterFixture f;
  StatusFooterModel model(f.connection, f.servers, f.flags);
  model.toggle();
  EXPECT_TRUE(f.connection.calls.empty());
}

// --- theme ------------------------------------------------------------------

TEST(ThemeManager, StoredValues) {
  struct Case {
    std::optional<QString> stored;
    ThemeMode mode;
  };
  const Case cases[] = {{std::nullopt, ThemeMode::system}, {QStringLiteral("Dark"), ThemeMode::dark},
                        {QStringLiteral("Light"), ThemeMode::light}, {QStringLiteral("System"), ThemeMode::system},
                        {QStringLiteral("dark"), ThemeMode::system}, {QStringLiteral("Sepia"), ThemeMode::system}};
  for (const auto& c : cases) {
    MemoryPreferences preferences;
    if (c.stored) preferences.setString("appThemeMode", *c.stored);
    ThemeManager theme(preferences);
    EXPECT_EQ(theme.mode(), c.mode) << (c.stored ? c.stored->toStdString() : "absent");
  }
  MemoryPreferences preferences;
  ThemeManager theme(preferences);
  EXPECT_FALSE(theme.preferredScheme());
  EXPECT_EQ(theme.effectiveScheme(ColourScheme::dark), ColourScheme::dark);
  QSignalSpy spy(&theme, &ThemeManager::modeChanged);
  theme.setMode(ThemeMode::light);
  EXPECT_EQ(preferences.string("appThemeMode"), QStringLiteral("Light"));
  EXPECT_EQ(theme.effectiveScheme(ColourScheme::dark), ColourScheme::light);
  EXPECT_EQ(spy.count(), 1);
}

// --- tabs -------------------------------------------------------------------

TEST(MainInterface, TabRestore) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> stored;
    int selected;
    std::optional<std::int64_t> storedAfter;
    bool highlighted;
  };
  const Case cases[] = {
      {"first start opens Connect", std::nullopt, tab::kConnect, std::nullopt, true},
      {"stored Routing", 2, tab::kRouting, 2, true},
      {"More becomes Settings and is stored so", 3, tab::kSettings, 6, true},
      {"a tab that no longer exists shows nothing", 12, 12, 12, false},
  };
  for (const auto& c : cases) {
    MemoryPreferences preferences;
    if (c.stored) preferences.setInteger("nav.lastTab", *c.stored);
    MainInterfaceModel model(preferences);
    model.restoreTab();
    EXPECT_EQ(model.selectedTab(), c.selected) << c.name;
    EXPECT_EQ(preferences.integer("nav.lastTab"), c.storedAfter) << c.name;
    EXPECT_EQ(MainInterfaceModel::hasEntry(model.selectedTab()), c.highlighted) << c.name;
  }
}

TEST(MainInterface, SelectionOfNoneKeepsTheTabAndAddServerOpensServers) {
  MemoryPreferences preferences;
  MainInterfaceModel model(preferences);
  model.setSelectedTab(tab::kAbout);
  model.selectSidebarRow(std::nullopt);
  EXPECT_EQ(model.selectedTab(), tab::kAbout);
  model.addServerRequested();
  EXPECT_EQ(model.selectedTab(), tab::kServers);
  EXPECT_EQ(preferences.integer("nav.lastTab"), 1);
  model.openTab(tab::kMore);
  EXPECT_EQ(model.selectedTab(), tab::kSettings);
}

// --- launch -----------------------------------------------------------------

TEST(AppLaunch, DefaultConfigurationSeededOnceWhenEmpty) {
  testing::FakeConfigSeed configs;
  testing::RecordingLog log;
  EXPECT_TRUE(seedDefaultConfiguration(configs, log));
  EXPECT_FALSE(seedDefaultConfiguration(configs, log));
  EXPECT_EQ(configs.entries, 1);
  EXPECT_EQ(log.lines, std::vector<QString>({"Lifecycle Created default configuration"}));
}

// A shared folder that takes no write: the start says so in the log and
// claims no entry.
TEST(AppLaunch, ADefaultConfigurationTheStoreRefusesIsLoggedAsNotStored) {
  testing::FakeConfigSeed configs;
  configs.refuses = true;
  testing::RecordingLog log;
  EXPECT_FALSE(seedDefaultConfiguration(configs, log));
  EXPECT_EQ(configs.entries, 0);
  EXPECT_EQ(log.lines, std::vector<QString>({"Lifecycle The default configuration could not be stored in the shared folder"}));
}

TEST(AppLaunch, PendingIntentConsumedOnce) {
  struct Case {
    const char* action;
    QString routing;
    std::vector<QString> calls;
  };
  const std::vector<Case> cases = {
      {"connect", {}, {"connect"}},
      {"disconnect", {}, {"disconnect"}},
      {"toggle", {}, {"toggle"}},
      {"routing", "Proxy", {"routing:1"}},
      {"routing", "proxy", {}},
      {"foo", {}, {}},
  };
  for (const auto& c : cases) {
    FakeConnection connection;
    testing::FakeIntents intents;
    MemoryPreferences preferences;
    testing::RecordingLog log;
    intents.intent = PendingIntent{QString::fromLatin1(c.action)};
    intents.routing = c.routing;
    AppLaunch launch(connection, intents, preferences, log);
    launch.handlePendingIntent();
    launch.handlePendingIntent();  // the activation after the launch task finds none
    EXPECT_EQ(connection.calls, c.calls) << c.action;
    EXPECT_EQ(log.lines, std::vector<QString>({QStringLiteral("Lifecycle App: handling pending intent action=") +
                                               c.action}))
        << c.action;
  }
}

TEST(AppLaunch, OnboardingFromPreferenceOrTestArgument) {
  FakeConnection connection;
  testing::FakeIntents intents;
  MemoryPreferences preferences;
  testing::RecordingLog log;
  AppLaunch launch(connection, intents, preferences, log);
  EXPECT_FALSE(launch.hasCompletedOnboarding({"app"}));
  EXPECT_TRUE(launch.hasCompletedOnboarding({"app", "-uitest-skip-onboarding"}));
  EXPECT_FALSE(preferences.boolean("hasCompletedOnboarding"));
  preferences.setBoolean("hasCompletedOnboarding", true);
  EXPECT_TRUE(launch.hasCompletedOnboarding({"app"}));
}

// --- single instance --------------------------------------------------------

TEST(InstanceChannel, OnlyKnownVerbsAreWellFormed) {
  struct Case {
    QByteArray bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"connect", true},    {"disconnect", true}, {"toggle", true},  {"routing", true},
      {"show", true},       {"", false},          {"Connect", false}, {"connect\n", false},
      {"quit", false},      {QByteArray("conn\0ect", 8), false},     {QByteArray(100, 'a'), false},
      {"vindleproxy://connect", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInstanceRequest(c.bytes.constData(), static_cast<std::size_t>(c.bytes.size())).has_value(),
              c.accepted)
        << c.bytes.toStdString();
  }
}

TEST(InstanceChannel, UrlPacketsCarryOneUrlWithoutControlCharacters) {
  struct Case {
    QByteArray bytes;
    std::optional<QString> url;
  };
  const Case cases[] = {
      {"url vindleproxy://open/servers", QStringLiteral("vindleproxy://open/servers")},
      {"url file:///home/a/My%20Servers.txt", QStringLiteral("file:///home/a/My%20Servers.txt")},
      {"url \xc3\xa9", QString::fromUtf8("\u00e9")},
      {"url ", std::nullopt},
      {"url a\nconnect", std::nullopt},
      {QByteArray("url a\0b", 7), std::nullopt},
      {"url \xff", std::nullopt},
      {"URL x", std::nullopt},
      {"connect", std::nullopt},
      {"url " + QByteArray(16 * 1024, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInstanceUrl(c.bytes.constData(), static_cast<std::size_t>(c.bytes.size())), c.url)
        << c.bytes.left(40).toStdString();
  }
}

// A sender's socket connected to `socket`, for tests that then write to it
// late or never.
int connectSender(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::strncpy(to.sun_path, socket.c_str(), sizeof to.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  return fd;
}

TEST(InstanceChannel, SecondInstanceHandsOverAndBadRequestsAreDropped) {
  QString dir = QStringLiteral("/tmp/vindle-instance-%1").arg(::getpid());
  auto socket = std::filesystem::path(dir.toStdString()) / "vindleproxy" / "app.sock";
  {
    InstanceServer first(socket);
    ASSERT_EQ(first.start(), InstanceServer::Start::listening);
    EXPECT_EQ(std::filesystem::status(socket.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    InstanceServer second(socket);
    EXPECT_EQ(second.start(), InstanceServer::Start::anotherRunning);

    QSignalSpy received(&first, &InstanceServer::requestReceived);
    QSignalSpy rejected(&first, &InstanceServer::requestRejected);
    ASSERT_TRUE(sendToRunningInstance(socket, QStringLiteral("quit")));
    ASSERT_TRUE(sendToRunningInstance(socket, QStringLiteral("connect")));
    QSignalSpy urls(&first, &InstanceServer::urlReceived);
    const QString longUrl = QStringLiteral("sub://") + QString(8000, QLatin1Char('A'));
    ASSERT_TRUE(sendUrlToRunningInstance(socket, longUrl));
    EXPECT_FALSE(sendUrlToRunningInstance(socket, QStringLiteral("a\nb")));
    QElapsedTimer waited;
    waited.start();
    while (received.count() + rejected.count() + urls.count() < 3 && waited.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.at(0).at(0).toString(), "connect");
    EXPECT_EQ(rejected.count(), 1);
    ASSERT_EQ(urls.count(), 1);
    EXPECT_EQ(urls.at(0).at(0).toString(), longUrl);

    // A sender that connects and is slow to write (a busy machine) is still
    // heard, and a request that came after it waits its turn; one that
    // never writes is dropped once the wait is over.
    first.setRequestWait(std::chrono::milliseconds(1500));
    auto pump = [&](int ms) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    int slow = connectSender(socket);
    pump(200);
    ASSERT_TRUE(sendToRunningInstance(socket, QStringLiteral("toggle")));
    pump(300);
    EXPECT_EQ(received.count(), 1);
    ASSERT_EQ(::send(slow, "disconnect", 10, 0), 10);
    pump(200);
    ASSERT_EQ(received.count(), 3);
    EXPECT_EQ(received.at(1).at(0).toString(), "disconnect");
    EXPECT_EQ(received.at(2).at(0).toString(), "toggle");
    EXPECT_EQ(rejected.count(), 1);
    int silent = connectSender(socket);
    pump(1800);
    ASSERT_EQ(rejected.count(), 2);
    EXPECT_EQ(rejected.at(1).at(0).toString(), "no request");
    ::close(slow);
    ::close(silent);
  }
  // A socket file left behind by a crashed instance is replaced.
  {
    InstanceServer crashed(socket);
    ASSERT_EQ(crashed.start(), InstanceServer::Start::listening);
  }
  int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);  // bound, never listening: nobody answers
  InstanceServer next(socket);
  EXPECT_EQ(next.start(), InstanceServer::Start::listening);
  std::filesystem::remove_all(dir.toStdString());
}

// A handler that opens a dialog runs a nested event loop: requests that come
// meanwhile are handled in it, in order, and nothing is read twice or lost.
TEST(InstanceChannel, RequestsDuringANestedEventLoopAreHandledOnceInOrder) {
  QString dir = QStringLiteral("/tmp/vindle-instance-nested-%1").arg(::getpid());
  auto socket = std::filesystem::path(dir.toStdString()) / "vindleproxy" / "app.sock";
  {
    InstanceServer server(socket);
    ASSERT_EQ(server.start(), InstanceServer::Start::listening);
    QStringList order;
    bool nested = false;
    qsizetype handledWhileNested = 0;
    QObject::connect(&server, &InstanceServer::requestReceived, [&](const QString& verb) {
      order << verb;
      if (verb != QLatin1String("connect") || nested) return;
      nested = true;
      // A second sender, slow to write, and a third behind it.
      int slow = connectSender(socket);
      QEventLoop loop;
      QTimer::singleShot(150, &loop, [&] { EXPECT_TRUE(sendToRunningInstance(socket, QStringLiteral("toggle"))); });
      QTimer::singleShot(300, &loop, [&] { EXPECT_EQ(::send(slow, "disconnect", 10, 0), 10); });
      QTimer::singleShot(600, &loop, &QEventLoop::quit);
      loop.exec();
      handledWhileNested = order.size();
      ::close(slow);
    });
    // The first sender is slow too, so that its request is taken from the
    // line of waiting senders.
    int first = connectSender(socket);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(::send(first, "connect", 7, 0), 7);
    waited.restart();
    while (order.size() < 3 && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(order, (QStringList{"connect", "disconnect", "toggle"}));
    EXPECT_EQ(handledWhileNested, 3);  // not held until the dialog closed
    ::close(first);
  }
  std::filesystem::remove_all(dir.toStdString());
}

}  // namespace
}  // namespace vindle::app

namespace vindle::app {
namespace {

TEST(Splash, StepsAndDismissalByVirtualTime) {
  struct Case {
    bool reduceMotion;
    std::vector<std::pair<int, SplashModel::Phase>> timeline;  // cumulative ms -> phase
  };
  using P = SplashModel::Phase;
  const Case cases[] = {
      {false, {{0, P::logoIn}, {199, P::logoIn}, {200, P::ringSwell}, {800, P::ringFade}, {1400, P::leaving},
               {1799, P::leaving}, {1800, P::dismissed}}},
      {true, {{0, P::logoIn}, {499, P::logoIn}, {500, P::leaving}, {800, P::dismissed}}},
  };
  for (const auto& c : cases) {
    testing::FakeScheduler clock;
    SplashModel splash(clock, c.reduceMotion);
    EXPECT_EQ(splash.phase(), P::initial);
    splash.animateIn();
    int now = 0;
    for (const auto& [at, phase] : c.timeline) {
      clock.advance(at - now);
      now = at;
      EXPECT_EQ(splash.phase(), phase) << c.reduceMotion << " at " << at;
    }
  }
  testing::FakeScheduler clock;
  SplashModel still(clock, true);
  still.animateIn();
  EXPECT_EQ(still.look().logoScale, 1);  // no movement: the logo stands at once
  EXPECT_EQ(still.look().ringOpacity, 0.5);
  SplashModel moving(clock, false);
  moving.animateIn();
  clock.advance(1400);
  EXPECT_EQ(moving.look().logoScale, 1.15);
  EXPECT_EQ(moving.look().logoOpacity, 0);
}

}  // namespace
}  // namespace vindle::app

#include "app_models/shell/prompts_model.h"

namespace vindle::app {
namespace {

TEST(Prompts, ApprovalThenNotificationEachClosedByAnyButton) {
  testing::FakeConnection connection;
  PromptsModel prompts(connection);
  QSignalSpy changes(&prompts, &PromptsModel::changed);
  EXPECT_EQ(prompts.current(), PromptsModel::Prompt::none);
  connection.pendingApproval = true;
  connection.priming = true;
  connection.notify();
  ASSERT_EQ(prompts.current(), PromptsModel::Prompt::extensionApproval);
  EXPECT_EQ(prompts.buttons(), QStringList({"Install Helper", "Not Now"}));
  prompts.choose(0);
  EXPECT_EQ(connection.calls, std::vector<QString>({"openExtensionSettings"}));
  // Answered: the approval stays closed while the controller still waits.
  EXPECT_EQ(prompts.current(), PromptsModel::Prompt::notificationPriming);
  EXPECT_EQ(prompts.title(), "Stay informed");
  prompts.choose(1);
  EXPECT_EQ(connection.calls.back(), "declinePriming");
  EXPECT_EQ(prompts.current(), PromptsModel::Prompt::none);
  // The next time the controller asks, the approval is offered again.
  connection.pendingApproval = false;
  connection.notify();
  connection.pendingApproval = true;
  connection.notify();
  EXPECT_EQ(prompts.current(), PromptsModel::Prompt::extensionApproval);
  EXPECT_GE(changes.count(), 4);
}

}  // namespace
}  // namespace vindle::app
