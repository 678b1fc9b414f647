#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QUuid>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QPaintEvent>
#include <QTreeView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QUrl>

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>
#include "app/servers/fitted_tree_view.h"
#include "app/tests/servers/list_view_rows.h"
#include "app/shell/destinations.h"
#include "app/shell/kit_cards.h"
#include "app/settings/onboarding_page.h"
#include "app/servers/editor/server_dns_picker_dialog.h"
#include "app/dns/resolver_picker_page.h"
#include "app_models/testing/fake_smart_dns.h"
#include "app/servers/editor/server_editor_dialog.h"
#include "app/servers/editor/server_editor_texts.h"
#include "app/servers/server_list_page.h"
#include "app/servers/server_services.h"
#include "app_models/servers/server_rows_model.h"
#include "testing/local_nginx.h"
#include "app_models/shell/main_interface_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

void choose(QComboBox* box, const QString& text) {
  int index = box->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  box->setCurrentIndex(index);
  emit box->activated(index);
  emit box->textActivated(text);
}

// Picks a protocol the way a person does: the protocol row opens the picker,
// a click on the protocol's row chooses it and closes the picker.
void pickProtocol(ServerEditorDialog& editor, const QString& name) {
  auto* row = editor.findChild<QPushButton*>("type");
  ASSERT_TRUE(row);
  row->click();
  auto* picker = editor.findChild<QDialog*>("protocolPicker");
  ASSERT_TRUE(picker);
  ASSERT_TRUE(picker->isVisible());
  auto* choice = picker->findChild<QPushButton*>("protocol-" + name);
  ASSERT_TRUE(choice) << name.toStdString();
  choice->click();
  EXPECT_FALSE(picker->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the closed picker goes
  EXPECT_TRUE(row->text().startsWith(name)) << row->text().toStdString();
}

// After `step`, each row of `shown` is shown and each of `hidden` hidden.
void expectRows(const ServerEditorDialog& editor, const char* step, std::initializer_list<const char*> shown,
                std::initializer_list<const char*> hidden) {
  for (const char* name : shown) EXPECT_TRUE(editor.isRowShown(name)) << step << ": " << name;
  for (const char* name : hidden) EXPECT_FALSE(editor.isRowShown(name)) << step << ": " << name;
}

TEST(ServerEditorWidget, SwitchingTheProtocolShowsAndHidesItsRows) {
  ServerEditorDialog editor(std::nullopt);
  expectRows(editor, "new server", {"method", "plugin"}, {"uuid", "transport"});
  pickProtocol(editor, "VLESS");
  // TLS is off: no SNI row.
  expectRows(editor, "VLESS", {"uuid", "transport", "tlsMode"}, {"method", "secret", "sni", "grpcServiceName"});
  choose(editor.findChild<QComboBox*>("transport"), "gRPC");
  expectRows(editor, "gRPC", {"grpcServiceName"}, {});
  choose(editor.findChild<QComboBox*>("tlsMode"), "REALITY");
  expectRows(editor, "REALITY", {"sni", "publicKey"}, {"sshHostKey"});
  pickProtocol(editor, "SSH");
  expectRows(editor, "SSH", {"sshHostKey"}, {"publicKey"});
  pickProtocol(editor, "WireGuard");
  expectRows(editor, "WireGuard", {"wgClientIP"}, {"transport", "shadowtlsPassword"});
}

TEST(ServerEditorWidget, TheProtocolPickerOffersOnlySelectableProtocolsAndMarksTheCurrentOne) {
  struct Row {
    const char* name;
    ProxyProtocol type;
    const char* rowText;
    const char* marked;  // empty: no row is marked
  } rows[] = {
      {"a Trojan server", ProxyProtocol::trojan, "Trojan", "Trojan"},
      {"a relay", ProxyProtocol::relay, "Relay", ""},
      {"a group", ProxyProtocol::haGroup, "HA Group", ""},
  };
  for (const auto& row : rows) {
    ProxyServer server = testing::sampleServer("n", "203.0.113.4", 443, row.type);
    ServerEditorDialog editor(server);
    EXPECT_TRUE(editor.findChild<QPushButton*>("type")->text().startsWith(row.rowText)) << row.name;
    std::unique_ptr<QDialog> picker(editor.buildProtocolPicker());
    EXPECT_EQ(picker->windowTitle(), "Protocol");
    QStringList offered, marked, sections;
    for (auto* choice : picker->findChildren<QPushButton*>()) {
      if (!choice->objectName().startsWith("protocol-")) continue;
      offered << choice->accessibleName();
      if (choice->findChild<QWidget*>("protocolSelected")) marked << choice->accessibleName();
    }
    for (auto* header : picker->findChildren<QLabel*>("protocolSection")) sections << header->text();
    EXPECT_EQ(sections, QStringList{"Stable"}) << row.name;
    EXPECT_EQ(offered.size(), 21) << row.name;
    for (const char* hidden : {"Subscribe", "OpenWeb", "Lua", "HA Group", "Relay"})
      EXPECT_FALSE(offered.contains(hidden)) << row.name << ": " << hidden;
    EXPECT_EQ(marked, *row.marked ? QStringList{row.marked} : QStringList{}) << row.name;
    auto* footer = picker->findChild<QLabel*>("protocolSectionFooter");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->text(), "Production-ready, stable transport protocol.");
  }

  // Picking the protocol already chosen closes the picker and leaves the
  // form as it was.
  ServerEditorDialog editor(std::nullopt);
  editor.findChild<QLineEdit*>("host")->setText("203.0.113.4");
  emit editor.findChild<QLineEdit*>("host")->textEdited("203.0.113.4");
  ServerForm before = editor.form();
  pickProtocol(editor, "Shadowsocks");
  EXPECT_EQ(editor.form().selectedType, ProxyProtocol::shadowsocks);
  EXPECT_EQ(editor.form().method, before.method);
  EXPECT_EQ(editor.form().host, "203.0.113.4");
}

// A failed "Done" marks every wrong field beside it (no modal box); typing
// in a field clears its mark. Secrets show on request; a UUID is made.
TEST(ServerEditorWidget, FieldsAreMarkedInlineSecretsRevealAndUuidsAreMade) {
  ServerEditorDialog editor(std::nullopt);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
  auto* port = editor.findChild<QLineEdit*>("port");
  port->setFocus();
  port->selectAll();
  QTest::keyClicks(port, "70000");
  QTest::keyClick(port, Qt::Key_Return);
  EXPECT_TRUE(editor.isVisible());
  EXPECT_EQ(editor.markedFields(), (QStringList{"host", "port", "secret"}));
  auto* portError = editor.findChild<QLabel*>("fieldError-port");
  ASSERT_TRUE(portError);
  EXPECT_TRUE(portError->isVisible());
  EXPECT_EQ(portError->text(), "Enter a valid port.");
  EXPECT_TRUE(editor.findChildren<QMessageBox*>().isEmpty()) << "no modal box";
  EXPECT_TRUE(editor.findChild<QLineEdit*>("host")->hasFocus()) << "the first marked field takes the focus";
  QTest::keyClicks(editor.findChild<QLineEdit*>("host"), "203.0.113.9");
  EXPECT_EQ(editor.markedFields(), (QStringList{"port", "secret"}));

  auto* secret = editor.findChild<QLineEdit*>("secret");
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  auto* reveal = secret->findChild<QAction*>("secretReveal");
  ASSERT_TRUE(reveal);
  reveal->trigger();
  EXPECT_EQ(secret->echoMode(), QLineEdit::Normal);
  reveal->trigger();
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);

  pickProtocol(editor, "VLESS");
  auto* generate = editor.findChild<QAction*>("generateUuid");
  ASSERT_TRUE(generate);
  EXPECT_TRUE(generate->isVisible());
  generate->trigger();
  EXPECT_FALSE(QUuid::fromString(QString::fromStdString(editor.form().uuid)).isNull());
  EXPECT_EQ(editor.findChild<QLineEdit*>("uuid")->text(), QString::fromStdString(editor.form().uuid));
  auto* transport = editor.findChild<QComboBox*>("transport");
  EXPECT_GE(transport->findText("WebSocket"), 0);
  choose(transport, "WebSocket");
  EXPECT_EQ(editor.form().selectedTransport, "ws");
}

// The form's sections appear with the protocol that has them.
TEST(ServerEditorWidget, SectionsFollowTheProtocol) {
  struct Case {
    const char* protocol;
    QStringList shown, hidden;
  } cases[] = {
      {"Shadowsocks", {"Connection", "ShadowTLS", "TLS Fragment", "DNS", "Advanced Options", "Import"},
       {"Transport", "Security", "Client Certificate (mTLS)"}},
      {"VLESS", {"Connection", "Transport", "Security", "ShadowTLS", "Client Certificate (mTLS)", "DNS", "Import"},
       {}},
      {"WireGuard", {"Connection", "Advanced Options", "Import"},
       {"Transport", "ShadowTLS", "TLS Fragment", "Client Certificate (mTLS)"}},
  };
  ServerEditorDialog editor(std::nullopt);
  for (const auto& c : cases) {
    if (QString::fromLatin1(c.protocol) != "Shadowsocks") pickProtocol(editor, c.protocol);
    for (const QString& title : c.shown) EXPECT_TRUE(editor.isRowShown("section-" + title)) << c.protocol << ": " << title.toStdString();
    for (const QString& title : c.hidden) EXPECT_FALSE(editor.isRowShown("section-" + title)) << c.protocol << ": " << title.toStdString();
  }
}

TEST(ServerEditorWidget, ReturnSavesAndAFailedCheckKeepsTheFormOpen) {
  ServerEditorDialog editor(std::nullopt);
  editor.show();
  auto* host = editor.findChild<QLineEdit*>("host");
  ASSERT_TRUE(host);
  host->setFocus();
  QTest::keyClick(host, Qt::Key_Return);
  EXPECT_EQ(editor.validationMessage(), "Host is required.");
  EXPECT_TRUE(editor.isVisible());
  QTest::keyClicks(host, "  203.0.113.9 ");
  QTest::keyClicks(editor.findChild<QLineEdit*>("secret"), "pw");
  QTest::keyClick(host, Qt::Key_Return);
  EXPECT_EQ(editor.result(), QDialog::Accepted);
  ASSERT_TRUE(editor.savedServer());
  EXPECT_EQ(editor.savedServer()->host, "203.0.113.9");
  EXPECT_EQ(editor.savedServer()->password, "pw");
}

// Every kind of failed check reads as a sentence naming its field by the
// label the protocol gives it, and every word comes through the string tables.
TEST(ServerEditorTexts, EachFailedCheckSaysWhatIsWrong) {
  using P = ProxyProtocol;
  const FieldProblem missing = FieldProblem::missing, invalid = FieldProblem::invalid;
  const struct {
    FieldError error;
    const char* english;
    const char* throughTables;  // with every looked-up text in brackets
  } cases[] = {
      {{"host", missing, P::socks5}, "Host is required.", "[Host is required.]"},
      {{"port", invalid, P::vmess}, "Enter a valid port.", "[Enter a valid port.]"},
      {{"method", missing, P::shadowsocksR}, "Encryption method is required for ShadowsocksR.",
       "[Encryption method is required for ShadowsocksR.]"},
      {{"sshHostKey", invalid, P::ssh},
       "Host key must be a SHA-256 fingerprint (SHA256:...) or a public key (ssh-ed25519 AAAA...).",
       "[Host key must be a SHA-256 fingerprint (SHA256:...) or a public key (ssh-ed25519 AAAA...).]"},
      {{"uuid", missing, P::vmess}, "UUID is required.", "[UUID is required.]"},
      {{"uuid", missing, P::wireguard}, "Private Key is required.", "[[Private Key] is required.]"},
      {{"uuid", missing, P::ssh}, "Username is required.", "[[Username] is required.]"},
      {{"secret", missing, P::wireguard}, "Peer Public Key is required.", "[[Peer Public Key] is required.]"},
      {{"secret", missing, P::snell}, "PSK is required.", "[PSK is required.]"},
      {{"secret", missing, P::tuic}, "Password is required.", "[[Password] is required.]"},
      {{"secret", missing, P::hysteria}, "Auth / Password is required.", "[[Auth / Password] is required.]"},
      {{"secret", invalid, P::trojan}, "Password is not valid.", "[[Password] is not valid.]"},
  };
  for (const auto& c : cases) EXPECT_EQ(fieldErrorText(c.error), QString::fromUtf8(c.english)) << c.english;

  class BracketingTranslator final : public QTranslator {
   public:
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char* source, const char*, int) const override {
      return QStringLiteral("[") + QString::fromUtf8(source) + QStringLiteral("]");
    }
  } translator;
  ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
  for (const auto& c : cases) EXPECT_EQ(fieldErrorText(c.error), QString::fromUtf8(c.throughTables)) << c.english;
  QCoreApplication::removeTranslator(&translator);
}

using ServerShell = testing::ServerListRig;

// The row of the server `name` (the list's sections hold the rows).
QModelIndex rowNamed(QTreeView* tree, const std::string& name, const ServerListModel& list) {
  const QAbstractItemModel* model = tree->model();
  for (int s = 0; s < model->rowCount(); ++s) {
    const QModelIndex section = model->index(s, 0);
    for (int r = 0; r < model->rowCount(section); ++r) {
      const QModelIndex row = model->index(r, 0, section);
      const QString id = row.data(ServerRowsModel::serverIdRole).toString();
      for (const auto& server : list.servers()) {
        if (server.name == name && QString::fromStdString(server.id.string()) == id) return row;
      }
    }
  }
  return {};
}

// The last row the list shows.
QModelIndex lastRow(QTreeView* tree) {
  const QAbstractItemModel* model = tree->model();
  QModelIndex last = model->index(model->rowCount() - 1, 0);
  if (const int rows = model->rowCount(last); rows > 0) last = model->index(rows - 1, 0, last);
  return last;
}

ServerPageServices listServices(ServerShell& shell) { return {shell.list, shell.imports, shell.add, shell.store}; }

// Shows `widget` at `width` by `height` and waits until it is on screen.
bool shownAt(QWidget& widget, int width, int height) {
  widget.resize(width, height);
  widget.show();
  return QTest::qWaitForWindowExposed(&widget);
}

void addServers(ServerShell& shell, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    ProxyServer s = testing::sampleServer(name, std::string(name) + ".example", 443);
    shell.store.list.push_back(s);
  }
}

int usingToasts(ServerShell& shell) {
  int count = 0;
  while (shell.toasts.current()) {
    if (shell.toasts.current()->title.startsWith("Using")) ++count;
    shell.toasts.dismiss();
    shell.clock.advance(1000);
  }
  return count;
}

// A click only selects; a double click (or Return) connects through the
// row; the default changes only through those or the row's "Use".
TEST(ServerListWidget, SingleClickSelectsDoubleClickConnects) {
  ServerShell shell;
  addServers(shell, {"A", "B"});
  ServerListPage page(listServices(shell));
  ASSERT_TRUE(shownAt(page, 700, 600));
  auto* tree = page.findChild<QTreeView*>("serverTree");
  ASSERT_TRUE(tree);
  QModelIndex a = rowNamed(tree, "A", shell.list);
  ASSERT_TRUE(a.isValid());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(a).center());
  EXPECT_EQ(tree->currentIndex(), a);
  EXPECT_FALSE(shell.store.defaultId);
  EXPECT_TRUE(shell.connection.calls.empty());
  EXPECT_EQ(usingToasts(shell), 0);

  QModelIndex b = rowNamed(tree, "B", shell.list);
  ASSERT_TRUE(b.isValid());
  QPoint centre = tree->visualRect(b).center();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, centre);
  EXPECT_EQ(shell.store.defaultId, shell.store.list[1].id);
  EXPECT_EQ(shell.connection.calls, std::vector<QString>{"connect"});
  EXPECT_EQ(usingToasts(shell), 0);

  // Return on the selected row connects through it as well.
  shell.connection.calls.clear();
  a = rowNamed(tree, "A", shell.list);
  tree->setCurrentIndex(a);
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Return);
  EXPECT_EQ(shell.store.defaultId, shell.store.list[0].id);
  EXPECT_EQ(shell.connection.calls, std::vector<QString>{"connect"});
}

// The list's layout: no globe without servers, "No Results" where the rows
// would be, never a sideways scroll.
TEST(ServerListWidget, EmptyNoResultsAndNarrowLayouts) {
  ServerShell shell;
  ServerListPage page(listServices(shell));
  ASSERT_TRUE(shownAt(page, 980, 640));
  EXPECT_FALSE(page.findChild<QWidget*>("locationCard")->isVisible()) << "the globe with no servers";
  EXPECT_TRUE(page.findChild<QWidget*>("emptyState")->isVisible());

  addServers(shell, {"A server with a name far longer than any narrow window could ever show in one line"});
  shell.store.defaultId = shell.store.list[0].id;
  shell.list.reload();
  EXPECT_TRUE(page.findChild<QWidget*>("locationCard")->isVisible());
  page.findChild<QLineEdit*>("serverSearch")->setText("nothing matches this");
  auto* noResults = page.findChild<QLabel*>("noResults");
  ASSERT_TRUE(noResults->isVisible());
  EXPECT_TRUE(noResults->text().contains("No Results"));
  QRect where(noResults->mapTo(&page, QPoint(0, 0)), noResults->size());
  EXPECT_LT(where.top(), page.height() / 2) << "said at the top of the list, not the window's bottom";

  page.findChild<QLineEdit*>("serverSearch")->clear();
  page.resize(360, 640);
  QCoreApplication::processEvents();
  auto* tree = page.findChild<QTreeView*>("serverTree");
  ASSERT_TRUE(tree->isVisible());
  EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
}

// A link that fails keeps the sheet and its text; a good one closes it.
TEST(ServerListWidget, AFailedPastedLinkKeepsTheSheetAndItsText) {
  ServerShell shell;
  ServerListPage page(listServices(shell));
  page.show();
  QDialog* sheet = page.openAddSheet();
  sheet->findChild<QPushButton*>("pasteLink")->click();
  auto* paste = sheet->findChild<QDialog*>("pasteLinkSheet");
  ASSERT_TRUE(paste);
  auto* text = paste->findChild<QPlainTextEdit*>("linkText");
  text->setPlainText("vmess://not-a-link");
  paste->findChild<QPushButton*>("importButton")->click();
  EXPECT_TRUE(paste->isVisible());
  EXPECT_EQ(text->toPlainText(), "vmess://not-a-link");
  EXPECT_TRUE(paste->findChild<QLabel*>("linkError")->isVisible());
  EXPECT_TRUE(shell.prober.waiting.empty());

  text->setPlainText("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
  EXPECT_FALSE(paste->findChild<QLabel*>("linkError")->isVisible());
  paste->findChild<QPushButton*>("importButton")->click();
  EXPECT_FALSE(paste->isVisible());
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
}

// Ctrl+V on the list, and a dropped link or link file, import through the
// test; Delete removes the selected server.
TEST(ServerListWidget, PasteDropAndDeleteOnTheList) {
  ServerShell shell;
  ServerListPage page(listServices(shell));
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));  // keys reach an active window only
  addServers(shell, {"Kept"});
  shell.list.reload();
  auto* tree = page.findChild<QTreeView*>("serverTree");
  shell.clipboard.content = QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Pasted");
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  shell.prober.answer(20);

  QTemporaryDir dir;
  QFile file(dir.filePath("server.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("trojan://secret@203.0.113.10:443#Dropped\n");
  file.close();
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(file.fileName())});
  EXPECT_TRUE(page.importDropped(dropped));
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  EXPECT_EQ(shell.prober.waiting.front().first.host, "203.0.113.10");
  shell.prober.answer(20);
  ASSERT_EQ(shell.store.list.size(), 3u);

  tree->setCurrentIndex(rowNamed(tree, "Kept", shell.list));
  QTest::keyClick(tree, Qt::Key_Delete);
  EXPECT_EQ(shell.store.list.size(), 2u);
}

bool hasQrencode() { return std::system("command -v qrencode >/dev/null 2>&1") == 0; }

// A QR picture of `link` that qrencode draws in `dir`; empty, with a failure
// recorded, when it cannot.
QString qrPicture(const QTemporaryDir& dir, const std::string& link) {
  const QString file = dir.filePath("code.png");
  const std::string command = "qrencode -s 6 -o '" + file.toStdString() + "' '" + link + "'";
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "failed: " << command;
    return {};
  }
  return file;
}

// A white square holding no code.
QImage blankPicture(int side) {
  QImage blank(side, side, QImage::Format_RGB32);
  blank.fill(Qt::white);
  return blank;
}

// Answers the QR panel's window once it opens: "Use This" on its verdict
// (`use`), or closes the window. What it saw: the verdict, the panel's error.
struct QrPanelAnswer {
  bool opened = false;
  QString verdict;
  QString error;
};
std::shared_ptr<QrPanelAnswer> answerQrPanel(bool use) {
  auto answer = std::make_shared<QrPanelAnswer>();
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, use] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal->objectName() != QLatin1String("qrScanDialog")) return;
    timer->stop();
    timer->deleteLater();
    answer->opened = true;
    auto* verdict = modal->findChild<QLabel*>("qrVerdict");
    auto* error = modal->findChild<QLabel*>("qrError");
    if (verdict) answer->verdict = verdict->text();
    if (error) answer->error = error->text();
    auto* button = modal->findChild<QPushButton*>("qrUseThis");
    if (use && button && button->isVisible()) button->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  });
  timer->start();
  return answer;
}

TEST(ServerListWidget, AQRPictureOfAShareLinkIsImportedThroughTheTest) {
  if (!hasQrencode()) GTEST_SKIP() << "qrencode is needed";
  QTemporaryDir dir;
  const QString file = qrPicture(dir, "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
  ASSERT_FALSE(file.isEmpty());
  ServerShell shell;
  ServerListPage page(listServices(shell));
  page.show();
  // The panel's verdict first; closed without "Use This", nothing is kept.
  auto closed = answerQrPanel(false);
  EXPECT_FALSE(page.importQRCodeImage(QImage(file)));
  EXPECT_TRUE(closed->opened);
  EXPECT_EQ(closed->verdict, QStringLiteral("Detected Shadowsocks"));
  EXPECT_TRUE(shell.prober.waiting.empty());
  EXPECT_TRUE(shell.store.list.empty());
  auto used = answerQrPanel(true);
  EXPECT_TRUE(page.importQRCodeImage(QImage(file)));
  EXPECT_TRUE(used->opened);
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  EXPECT_EQ(shell.prober.waiting.front().first.host, "203.0.113.9");
  shell.prober.answer(20);
  ASSERT_EQ(shell.store.list.size(), 1u);
  EXPECT_EQ(shell.store.list[0].name, "Tokyo");
  // A picture without a code says so.
  EXPECT_FALSE(page.importQRCodeImage(blankPicture(200)));
}

TEST(ServerListWidget, AQRPictureDroppedOnTheListIsStoredOnlyAfterUseThis) {
  if (!hasQrencode()) GTEST_SKIP() << "qrencode is needed";
  QTemporaryDir dir;
  const QString file = qrPicture(dir, "trojan://secret@203.0.113.11:443#Dropped%20Code");
  ASSERT_FALSE(file.isEmpty());
  ServerShell shell;
  ServerListPage page(listServices(shell));
  page.show();
  QMimeData dropped;
  dropped.setUrls({QUrl::fromLocalFile(file)});
  auto used = answerQrPanel(true);
  EXPECT_TRUE(page.importDropped(dropped));
  EXPECT_TRUE(used->opened);
  EXPECT_EQ(used->verdict, QStringLiteral("Detected Trojan"));
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  EXPECT_EQ(shell.prober.waiting.front().first.host, "203.0.113.11");
  shell.prober.answer(20);
  ASSERT_EQ(shell.store.list.size(), 1u);
  EXPECT_EQ(shell.store.list[0].name, "Dropped Code");
}

// The editor's own import fills the open form; nothing is stored.
TEST(ServerEditorWidget, ImportSectionFillsTheFormFromAQRPictureOrACloudDocument) {
  if (!hasQrencode()) GTEST_SKIP() << "qrencode is needed";
  QTemporaryDir dir;
  const QString file = qrPicture(dir, "trojan://pass-word@198.51.100.20:443?sni=cdn.example#Edge");
  ASSERT_FALSE(file.isEmpty());
  testing::FakeFetcher fetcher;
  ServerEditorDialog editor(std::nullopt, nullptr, EditorServices{&fetcher, nullptr});
  auto used = answerQrPanel(true);
  ASSERT_TRUE(editor.importQRCodeImage(QImage(file)));
  EXPECT_TRUE(used->opened);
  EXPECT_EQ(used->verdict, QStringLiteral("Detected Trojan"));
  EXPECT_EQ(editor.form().selectedType, ProxyProtocol::trojan);
  EXPECT_EQ(editor.form().host, "198.51.100.20");
  EXPECT_EQ(editor.findChild<QLineEdit*>("host")->text(), QStringLiteral("198.51.100.20"));
  EXPECT_TRUE(editor.isRowShown("sni"));  // the rows follow the imported protocol
  EXPECT_FALSE(editor.importQRCodeImage(blankPicture(120)));
  EXPECT_EQ(editor.validationMessage(), QStringLiteral("No QR code was found in the picture."));
  EXPECT_EQ(editor.form().host, "198.51.100.20");

  fetcher.bodies["https://cloud.example/one.json"] = R"({"type":"ss","host":"cloud.example","port":"8388","password":"pw"})";
  editor.importCloudURL(QStringLiteral("https://cloud.example/one.json"));
  EXPECT_EQ(editor.form().host, "cloud.example");
  EXPECT_EQ(editor.findChild<QLineEdit*>("port")->text(), QStringLiteral("8388"));
  editor.importCloudURL(QStringLiteral("https://cloud.example/missing.json"));
  EXPECT_EQ(editor.validationMessage(), QStringLiteral("Could not connect to the server."));
  EXPECT_FALSE(editor.savedServer());
}

TEST(ServerEditorWidget, PluginRowOpensThePickerAndAChoiceComesBack) {
  ServerEditorDialog editor(std::nullopt);
  auto* row = editor.findChild<QPushButton*>("plugin");
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->text().startsWith(QStringLiteral("None")));
  QDialog* picker = editor.buildPluginPicker();
  auto* cloak = picker->findChild<QPushButton*>("plugin-v2ray-plugin");
  ASSERT_TRUE(cloak);
  QSignalSpy closed(picker, &QDialog::accepted);
  cloak->click();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_EQ(editor.form().selectedPlugin, Plugin::v2rayPlugin);
  EXPECT_TRUE(row->text().startsWith(QStringLiteral("v2ray-plugin")));
}

class ShelfDirectory final : public DnsDirectory {
 public:
  std::vector<DnsPresetEntry> presets() const override {
    return {{"cloudflare", "Cloudflare", {"https://1.1.1.1/dns-query"}}, {"google", "Google", {"8.8.8.8"}}};
  }
  QString applicationDefault() const override { return {}; }
  void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) override {
    done({{QStringLiteral("Example DoT"), QStringLiteral("tls://dot.example")}});
  }
  std::optional<std::string> serverString(const QString& url) const override { return url.toStdString(); }
};

TEST(ServerEditorWidget, DnsResolverRowFollowsTheSwitchAndThePickerWritesThePair) {
  ShelfDirectory directory;
  ServerEditorDialog editor(std::nullopt, nullptr, EditorServices{nullptr, &directory});
  pickProtocol(editor, "VLESS");
  EXPECT_FALSE(editor.isRowShown("dnsResolver"));
  editor.findChild<QCheckBox*>("resolveDNSLocally")->setChecked(true);
  ASSERT_TRUE(editor.isRowShown("dnsResolver"));
  auto* row = editor.findChild<QPushButton*>("dnsResolver");
  EXPECT_TRUE(row->text().startsWith(QStringLiteral("App Default")));
  QDialog* picker = editor.buildDnsPicker();
  ASSERT_TRUE(picker);
  picker->findChild<QPushButton*>("dnsChoice-google")->click();
  EXPECT_EQ(editor.form().dnsResolverOverrideServers, (std::vector<std::string>{"8.8.8.8"}));
  EXPECT_EQ(editor.form().dnsResolverOverrideLabel, "Google");
  EXPECT_TRUE(row->text().startsWith(QStringLiteral("Google")));
  // The catalogue: a resolver chosen there is one server under its name.
  auto* second = static_cast<ServerDnsPickerDialog*>(editor.buildDnsPicker());
  second->showCatalogue();
  ASSERT_EQ(second->catalogueList()->count(), 1);
  emit second->catalogueList()->itemActivated(second->catalogueList()->item(0));
  EXPECT_EQ(editor.form().dnsResolverOverrideServers, (std::vector<std::string>{"tls://dot.example"}));
  editor.findChild<QLineEdit*>("host")->setText(QString());
  QTest::keyClicks(editor.findChild<QLineEdit*>("host"), "edge.example");
  QTest::keyClicks(editor.findChild<QLineEdit*>("uuid"), "b831381d-6324-4d53-ad4f-8cda48b30811");
  QTest::keyClicks(editor.findChild<QLineEdit*>("port"), "443");
  editor.findChild<QLineEdit*>("port")->setText(QStringLiteral("443"));
  emit editor.findChild<QLineEdit*>("port")->textEdited(QStringLiteral("443"));
  editor.done(QDialog::Accepted);
  ASSERT_TRUE(editor.savedServer()) << editor.validationMessage().toStdString();
  EXPECT_EQ(editor.savedServer()->dnsResolverOverrideLabel, "Example DoT");
}

// The directory of the program: the catalogue page is the resolver
// catalogue picker in its per-server mode.
class CatalogueDirectory final : public DnsDirectory {
 public:
  std::vector<DnsPresetEntry> presets() const override { return {}; }
  QString applicationDefault() const override { return {}; }
  void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)>) override { ADD_FAILURE(); }
  std::optional<std::string> serverString(const QString& url) const override {
    auto server = services.serverString(url);
    return server ? std::optional<std::string>(server->toStdString()) : std::nullopt;
  }
  SmartDnsServices* catalogueServices() override { return &services; }
  testing::FakeSmartDns services;
};

TEST(ServerEditorWidget, TheCataloguePickerChoosesForThisServerOnly) {
  CatalogueDirectory directory;
  directory.services.catalogueList = {{QStringLiteral("quad9-doh"), QStringLiteral("Quad9 over DoH"),
                                       QStringLiteral("sdns://doh/9.9.9.9")}};
  const QStringList smartDnsBefore = directory.services.servers;
  ServerEditorDialog editor(std::nullopt, nullptr, EditorServices{nullptr, &directory});
  pickProtocol(editor, "VLESS");
  editor.findChild<QCheckBox*>("resolveDNSLocally")->setChecked(true);
  auto* picker = static_cast<ServerDnsPickerDialog*>(editor.buildDnsPicker());
  ASSERT_TRUE(picker);
  picker->show();
  picker->showCatalogue();
  ResolverPickerPage* page = picker->cataloguePicker();
  ASSERT_TRUE(page);
  EXPECT_EQ(picker->catalogueList()->count(), 0) << "the plain list is not used";
  QApplication::processEvents();
  directory.services.runPending();
  QPushButton* row = nullptr;
  for (auto* candidate : page->findChildren<QPushButton*>(QStringLiteral("resolverRow")))
    if (candidate->accessibleName() == QLatin1String("quad9-doh")) row = candidate;
  ASSERT_TRUE(row);
  row->click();
  EXPECT_EQ(editor.form().dnsResolverOverrideServers, (std::vector<std::string>{"9.9.9.9"}));
  EXPECT_EQ(editor.form().dnsResolverOverrideLabel, "QUAD9-DOH");
  // Smart DNS is left as it was.
  EXPECT_EQ(directory.services.servers, smartDnsBefore);
  EXPECT_TRUE(directory.services.selectedId.isEmpty());
  EXPECT_EQ(directory.services.applies, 0);
}

TEST(CloudImportNginx, ServersFromALoopbackURLAreStored) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
  QTemporaryDir root;
  ProxyServer a, b;
  a.id = Uuid::random();
  a.name = "A";
  a.host = "a.example";
  a.port = 443;
  b = a;
  b.id = Uuid::random();
  b.host = "b.example";
  {
    QFile file(root.filePath("servers.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString("[" + a.toJSON().dump() + "," + b.toJSON().dump() + "]"));
  }
  vindle::testing::LocalNginx nginx;
  nginx.serveFiles(root.path().toStdString());
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  ServerShell shell;
  NetDocumentFetcher fetcher;
  AddServerModel add{shell.imports, shell.subscriptions, shell.clipboard, shell.toasts, &shell.store, &fetcher};
  std::optional<bool> stored;
  add.importFromCloud(QString::fromStdString(nginx.http("/files/servers.json")), [&](bool ok) { stored = ok; });
  QElapsedTimer waited;
  waited.start();
  while (!stored && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  ASSERT_EQ(stored, true);
  EXPECT_EQ(shell.store.list.size(), 2u);
  stored.reset();
  add.importFromCloud(QString::fromStdString(nginx.http("/files/missing.json")), [&](bool ok) { stored = ok; });
  waited.restart();
  while (!stored && waited.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(stored, false);  // a 404 page holds no servers
}

using testing::OnboardingRig;

// The onboarding page over `rig` in `window`, shown at the narrowest size.
OnboardingPage* showOnboarding(OnboardingRig& rig, QWidget& window) {
  window.resize(720, 480);
  auto* page = new OnboardingPage(rig.model, &window);
  window.show();
  return page;
}

// Return in the link field imports the link; the choice cards are as tall
// as their wrapped texts need at the narrowest window (never cut).
TEST(OnboardingWidget, ReturnInTheLinkFieldImportsAndCardsWrapTheirTexts) {
  OnboardingRig rig;
  QWidget window;
  auto* page = showOnboarding(rig, window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  rig.model.goToNextPage();
  page->findChild<ChoiceCard*>("pasteServerLink")->click();
  auto* link = page->findChild<QLineEdit*>("onboardingLink");
  ASSERT_TRUE(link && link->isVisible());
  link->setFocus();
  QTest::keyClicks(link, "ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo");
  QTest::keyClick(link, Qt::Key_Return);
  ASSERT_EQ(rig.prober.waiting.size(), 1u);
  EXPECT_EQ(rig.prober.waiting.front().first.host, "203.0.113.9");
  EXPECT_TRUE(link->text().isEmpty());

  for (auto* card : page->findChildren<ChoiceCard*>()) {
    if (!card->isVisible()) continue;
    EXPECT_GE(card->height(), card->heightForWidth(card->width())) << card->objectName().toStdString();
    EXPECT_LE(card->geometry().right(), card->parentWidget()->width()) << card->objectName().toStdString();
  }
}

// Where the onboarding sends the person ("under Shield, then a row"), it names
// an entry of the sidebar.
TEST(OnboardingWidget, PointersToScreensNameSidebarEntries) {
  OnboardingRig rig;
  QWidget window;
  auto* page = showOnboarding(rig, window);
  QStringList entries;
  for (const SidebarEntry& entry : sidebarEntries()) entries << entry.title;
  const QRegularExpression pointer(QStringLiteral("under ([^\\x{2192}]+?) \\x{2192}"));
  int pointers = 0;
  for (QLabel* label : page->findChildren<QLabel*>()) {
    const QRegularExpressionMatch match = pointer.match(label->text());
    if (!match.hasMatch()) continue;
    ++pointers;
    EXPECT_TRUE(entries.contains(match.captured(1))) << label->text().toStdString();
  }
  EXPECT_GE(pointers, 1);
}

// The protection page's footer stays whole in view on the default window,
// under its scrolling cards.
TEST(OnboardingWidget, TheProtectionFooterIsInViewOnTheDefaultWindow) {
  OnboardingRig rig;
  QWidget window;
  window.setFixedSize(980, 615);  // the default window less its menu bar
  auto* page = new OnboardingPage(rig.model, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  while (rig.model.currentPage() < OnboardingModel::adBlocker) rig.model.goToNextPage();
  QCoreApplication::processEvents();
  auto* footer = page->findChild<QLabel*>(QStringLiteral("protectionFooter"));
  ASSERT_TRUE(footer && footer->isVisible());
  EXPECT_EQ(footer->visibleRegion().boundingRect(), footer->rect());
  EXPECT_GE(footer->height(), footer->heightForWidth(footer->width()));
}

// The celebration over the ready page: the page's own title never shows
// through it, and comes back after it.
TEST(OnboardingWidget, TheCelebrationHidesTheReadyPagesTitle) {
  OnboardingRig rig;
  QWidget window;
  auto* page = showOnboarding(rig, window);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  for (int i = 0; i < OnboardingModel::ready; ++i) rig.model.goToNextPage();
  auto* headline = page->findChild<QLabel*>("readyHeadline");
  auto* celebration = page->findChild<QWidget*>("celebration");
  ASSERT_TRUE(headline && celebration);
  EXPECT_TRUE(headline->isVisible());
  rig.model.connectFromReadyPage();
  rig.connection.publish(ConnectionStatus::connecting, true);
  rig.connection.publish(ConnectionStatus::connected);
  ASSERT_TRUE(rig.model.showCelebration());
  EXPECT_TRUE(celebration->isVisible());
  EXPECT_FALSE(headline->isVisible());
  rig.clock.advance(OnboardingModel::kCelebrationMs);
  EXPECT_FALSE(celebration->isVisible());
  EXPECT_TRUE(headline->isVisible());
}

// The routing stores behind the server list's profile card and groups.
struct SectionStores {
  testing::FakePolicyGroups groups;
  testing::FakeRoutingConfigs configs;
  testing::FakeConnection connection;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  Destinations destinations;
  RoutingScreenModel routing{connection, configs};
  ServerListSections sections() { return {groups, routing, toasts, destinations, {}}; }
};

PolicyGroup policyGroup(std::string tag, std::vector<std::string> members, bool hidden = false) {
  PolicyGroup g;
  g.tag = std::move(tag);
  g.members = std::move(members);
  g.hidden = hidden;
  return g;
}

bool shown(QWidget& page, const char* name) {
  auto* widget = page.findChild<QWidget*>(QString::fromLatin1(name));
  return widget && widget->isVisibleTo(&page);
}

// On a short window the page scrolls as one list: the subscriptions at their
// full height between the globe and the rows, the rows as tall as they are,
// and the wheel over the rows moves the page.
TEST(ServerListWidget, FirstServerRowsInViewOnTheDefaultWindow) {
  ServerShell shell;
  addServers(shell, {"A", "B", "C"});
  shell.store.defaultId = shell.store.list[0].id;
  SectionStores stores;
  stores.destinations.add(QStringLiteral("subscriptions"), [](QWidget* parent) { return new QWidget(parent); });
  ServerPageServices services = listServices(shell);
  services.sections.emplace(stores.sections());
  ServerListPage page(services);
  page.setFixedSize(700, 615);  // the detail area of the default 980x640 window
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  shell.list.reload();
  QCoreApplication::processEvents();
  auto* tree = page.findChild<QTreeView*>("serverTree");
  ASSERT_TRUE(tree);
  QModelIndex first = rowNamed(tree, "A", shell.list);
  ASSERT_TRUE(first.isValid());
  const QRect row = tree->visualRect(first);
  const QRect onPage(tree->viewport()->mapTo(&page, row.topLeft()), row.size());
  EXPECT_TRUE(page.rect().contains(onPage)) << "the first server's row is below the fold: " << onPage.y();
  // The header's globe shrank with it, whole inside its card.
  auto* card = page.findChild<QWidget*>("locationCard");
  auto* globe = card ? card->findChild<QWidget*>("connectionGlobe") : nullptr;
  ASSERT_TRUE(card && globe);
  EXPECT_TRUE(card->rect().contains(globe->geometry())) << globe->height() << " in " << card->height();
}

TEST(ServerListWidget, SectionsAndRowsScrollAsOnePage) {
  ServerShell shell;
  addServers(shell, {"A", "B", "C", "D", "E", "F", "G", "H"});
  shell.store.defaultId = shell.store.list[0].id;
  SectionStores stores;
  stores.groups.list = {policyGroup("Proxies", {"A", "B"})};
  stores.destinations.add(QStringLiteral("subscriptions"), [](QWidget* parent) { return new QWidget(parent); });
  ServerPageServices services = listServices(shell);
  services.sections.emplace(stores.sections());
  ServerListPage page(services);
  ASSERT_TRUE(shownAt(page, 700, 560));
  shell.list.reload();
  QCoreApplication::processEvents();

  auto* sections = page.findChild<QWidget*>("serverSections");
  ASSERT_TRUE(sections && sections->isVisible());
  EXPECT_GE(sections->height(), sections->sizeHint().height()) << "the subscriptions squeezed";
  auto* tree = page.findChild<QTreeView*>("serverTree");
  const QRect last = tree->visualRect(lastRow(tree));
  EXPECT_LE(last.bottom(), tree->viewport()->height()) << "the list scrolls inside the page";

  auto* body = page.findChild<QScrollArea*>("serverBody");
  ASSERT_TRUE(body);
  QScrollBar* bar = body->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0);
  const QPoint over = tree->viewport()->rect().center();
  QWheelEvent wheel(over, tree->viewport()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(tree->viewport(), &wheel);
  EXPECT_GT(bar->value(), 0) << "the wheel over the rows does not move the page";
}

// The groups show only while one is visible; the profile card only while
// the profile screens are registered; neither without the routing stores.
TEST(ServerListWidget, TheGroupsAndProfileSectionsShowOnlyWhatIsThere) {
  const struct {
    const char* name;
    bool withSections;
    bool visibleGroup;
    bool subscriptions;
    bool groupsShown, profileShown;
  } cases[] = {
      {"no routing stores", false, true, true, false, false},
      {"a visible group, no profile screens", true, true, false, true, false},
      {"only hidden groups, profile screens", true, false, true, false, true},
      {"neither", true, false, false, false, false},
      {"both", true, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerShell shell;
    addServers(shell, {"A"});
    SectionStores stores;
    stores.groups.list = {policyGroup("Proxies", {"A", "B"}, !c.visibleGroup)};
    if (c.subscriptions) {
      stores.destinations.add(QStringLiteral("subscriptions"), [](QWidget* parent) { return new QWidget(parent); });
    }
    ServerPageServices services = listServices(shell);
    if (c.withSections) services.sections.emplace(stores.sections());
    ServerListPage page(services);
    ASSERT_TRUE(shownAt(page, 700, 900));
    QCoreApplication::processEvents();
    auto* groupRows = page.findChild<FittedTreeView*>(QStringLiteral("groupRows"));
    EXPECT_EQ(groupRows && groupRows->isVisibleTo(&page) && testing::viewRow(groupRows, "Proxies").isValid(),
              c.groupsShown);
    EXPECT_EQ(shown(page, "testAllGroups"), c.groupsShown);
    EXPECT_EQ(shown(page, "profileSection"), c.profileShown);
    EXPECT_EQ(shown(page, "serverSections"), c.groupsShown || c.profileShown);
    EXPECT_TRUE(shown(page, "serverTree"));
  }
}

// A member picked from the list's groups goes to the same group store as
// the Routing tab's pick; "Edit Group…" only for the active profile's groups.
// The add sheet offers receiving from a nearby device once that screen is
// registered, and opens it.
TEST(ServerListWidget, TheAddSheetOpensTheNearbyReceiveScreenOnceItExists) {
  for (bool registered : {false, true}) {
    ServerShell shell;
    SectionStores stores;
    QStringList opened;
    if (registered) stores.destinations.add(QStringLiteral("nearbyReceive"), [](QWidget* p) { return new QWidget(p); });
    stores.destinations.setOpener([&](const QString& id) { opened << id; });
    ServerPageServices services = listServices(shell);
    services.sections.emplace(stores.sections());
    ServerListPage page(services);
    page.show();
    QDialog* sheet = page.openAddSheet();
    auto* row = sheet->findChild<QPushButton*>(QStringLiteral("receiveNearby"));
    ASSERT_EQ(row != nullptr, registered);
    if (!row) continue;
    EXPECT_EQ(row->text(), "Receive from Nearby Device");
    row->click();
    EXPECT_EQ(opened, QStringList{"nearbyReceive"});
  }
}

TEST(ServerListWidget, AGroupPickFromTheListGoesToTheGroupStore) {
  for (auto source : {PolicyGroups::Source::profile, PolicyGroups::Source::conf}) {
    ServerShell shell;
    SectionStores stores;
    stores.groups.sourceKind = source;
    stores.groups.list = {policyGroup("Proxies", {"A", "B"})};
    ServerPageServices services = listServices(shell);
    services.sections.emplace(stores.sections());
    ServerListPage page(services);
    ASSERT_TRUE(shownAt(page, 700, 900));
    ASSERT_TRUE(testing::clickViewRow(page.findChild<FittedTreeView*>(QStringLiteral("groupRows")), "Proxies"));
    QCoreApplication::processEvents();
    auto* host = page.findChild<QWidget*>(QStringLiteral("groupDetailHost"));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->isVisibleTo(&page));
    stores.groups.calls.clear();
    ASSERT_TRUE(testing::clickViewRow(host->findChild<FittedTreeView*>(QStringLiteral("groupMembers")), "B"));
    EXPECT_EQ(stores.groups.calls, QStringList{"select:Proxies=B"});

    QStringList actions;
    for (auto* button : host->findChildren<QToolButton*>()) {
      if (!button->menu()) continue;
      for (QAction* action : button->menu()->actions()) actions << action->text();
    }
    EXPECT_EQ(actions.contains(QString::fromUtf8("Edit Group\u2026")), source == PolicyGroups::Source::profile);
  }
}

// The areas a widget was painted over.
class PaintedAreas final : public QObject {
 public:
  explicit PaintedAreas(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> areas;
};

// A latency test of one server among many changes that row of the list and
// no other: the view's model tells that row only (no reset, no new layout,
// no rows coming or going), and only that row is painted again.
TEST(ServerListWidget, ALatencyResultRepaintsOnlyItsRow) {
  ServerShell shell;
  addServers(shell, {"A", "B", "C", "D", "E"});
  shell.list.reload();
  ServerListPage page(listServices(shell));
  ASSERT_TRUE(shownAt(page, 700, 900));
  auto* tree = page.findChild<QTreeView*>("serverTree");
  ASSERT_TRUE(tree);
  const QModelIndex c = rowNamed(tree, "C", shell.list);
  ASSERT_TRUE(c.isValid());
  const QRect row = tree->visualRect(c);
  ASSERT_TRUE(tree->viewport()->rect().contains(row));
  QAbstractItemModel* model = tree->model();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  PaintedAreas painted(tree->viewport());

  shell.list.testLatency(shell.store.list[2]);
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  shell.prober.answer(42);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.areas.empty(); }));
  QCoreApplication::processEvents();

  ASSERT_EQ(changed.count(), 2);  // the test started, its result
  for (const auto& told : changed) {
    EXPECT_EQ(told[0].value<QModelIndex>(), c);
    EXPECT_EQ(told[1].value<QModelIndex>(), c);
  }
  EXPECT_EQ(reset.count() + layout.count() + inserted.count() + removed.count(), 0);
  for (const QRect& area : painted.areas) EXPECT_TRUE(row.contains(area)) << area.y() << "+" << area.height();
  EXPECT_EQ(c.data(ServerRowsModel::latencyRole).toLongLong(), 42);
  EXPECT_EQ(rowNamed(tree, "C", shell.list), c);
}

// A row's own buttons: the re-test button measures that server alone and
// the actions button opens the row's menu; neither selects, makes the
// server the default or connects.
TEST(ServerListWidget, ARowsRetestAndActionsButtonsActOnThatServerOnly) {
  ServerShell shell;
  addServers(shell, {"A", "B"});
  ServerListPage page(listServices(shell));
  ASSERT_TRUE(shownAt(page, 700, 600));
  auto* tree = page.findChild<QTreeView*>("serverTree");
  QModelIndex b = rowNamed(tree, "B", shell.list);
  ASSERT_TRUE(b.isValid());
  // Inside the row's rounded area: the actions button takes the last 44
  // points, the re-test button the 44 before them.
  const QRect row = tree->visualRect(b).adjusted(8, 2, -8, -2);
  const QPoint actions(row.right() - 22, row.center().y()), retest(row.right() - 44 - 22, row.center().y());
  shell.prober.waiting.clear();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, retest);
  ASSERT_EQ(shell.prober.waiting.size(), 1u);
  EXPECT_EQ(shell.prober.waiting.front().first.name, "B");
  QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, retest);  // a quick second click
  EXPECT_TRUE(shell.connection.calls.empty());
  EXPECT_FALSE(shell.store.defaultId);

  QStringList offered;
  QTimer::singleShot(0, [&] {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) offered << action->text();
      }
      menu->close();
    }
  });
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, actions);
  EXPECT_TRUE(offered.contains("Edit")) << offered.join(", ").toStdString();
  EXPECT_TRUE(shell.connection.calls.empty());
  EXPECT_FALSE(shell.store.defaultId);
}

}  // namespace
}  // namespace vindle::app
