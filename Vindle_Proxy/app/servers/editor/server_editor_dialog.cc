#include "app/servers/editor/server_editor_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QUuid>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/servers/editor/plugin_picker_dialog.h"
#include "app/servers/editor/protocol_picker_dialog.h"
#include "app/servers/qr_reader.h"
#include "app/servers/qr_scan_panel.h"
#include "app/shell/rows.h"
#include "app/servers/editor/server_dns_picker_dialog.h"
#include "app/servers/editor/server_editor_texts.h"

namespace vindle::app {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

ServerEditorDialog::ServerEditorDialog(std::optional<ProxyServer> existing, QWidget* parent, EditorServices services)
    : QDialog(parent), existing_(std::move(existing)), services_(services), imports_(services.fetcher) {
  setObjectName(QStringLiteral("serverEditor"));
  setWindowTitle(existing_ ? tr("Edit Server") : tr("Add Server"));
  setMinimumSize(560, 620);
  form_ = existing_ ? ServerForm::from(*existing_) : ServerForm::forNewServer();

  auto* outer = new QVBoxLayout(this);
  // What a failed import or save says, above the form (never a modal box).
  formMessage_ = new QLabel(this);
  formMessage_->setObjectName(QStringLiteral("formMessage"));
  formMessage_->setWordWrap(true);
  formMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  {
    setTextColour(formMessage_, palette::danger());
  }
  formMessage_->hide();
  outer->addWidget(formMessage_);
  QScrollArea* scroll = framelessScrollArea(this);
  auto* body = new QWidget(scroll);
  layout_ = new QFormLayout(body);
  layout_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  scroll->setWidget(body);
  outer->addWidget(scroll, 1);

  addConnectionRows(body);
  addTransportRows();
  addSecurityRows();
  addDnsRows(body);
  addAdvancedRows(body);
  addImportRows(body);
  addFieldErrors(body);

  auto* buttons = new QDialogButtonBox(this);
  buttons->setObjectName(QStringLiteral("editorButtons"));
  buttons->addButton(QDialogButtonBox::Cancel);
  QPushButton* doneButton = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  doneButton->setObjectName(QStringLiteral("doneButton"));
  doneButton->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  outer->addWidget(buttons);

  reload();
}

// The protocol, the address and the credentials.
void ServerEditorDialog::addConnectionRows(QWidget* body) {
  auto spec = [this] { return FieldSpec::forType(form_.selectedType); };
  auto always = [] { return true; };
  // Connection.
  // The protocol row opens the picker of the protocols a user may choose.
  auto* type = new QPushButton(body);
  type->setObjectName(QStringLiteral("type"));
  type->setStyleSheet(QStringLiteral("text-align:left;padding:6px;"));
  loaders_.push_back([this, type] {
    auto name = rawValue(form_.selectedType);
    type->setText(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QStringLiteral("  \u203A"));
  });
  QObject::connect(type, &QPushButton::clicked, this, [this] { buildProtocolPicker()->open(); });
  addRow(tr("Type"), type, always);
  section(tr("Connection"), always);
  addRow(tr("Name"), text("remark", &ServerForm::remark), always);
  addRow(tr("Host"), text("host", &ServerForm::host), always);
  addRow(tr("Port"), text("port", &ServerForm::port), always);
  // The credential rows take their titles from the protocol.
  identity_ = text("uuid", &ServerForm::uuid);
  // Where the identity is a UUID, one is made on request.
  generateUuid_ = static_cast<QLineEdit*>(identity_)->addAction(
      symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"), palette().color(QPalette::Text), 32),
      QLineEdit::TrailingPosition);
  generateUuid_->setObjectName(QStringLiteral("generateUuid"));
  generateUuid_->setToolTip(tr("Generate UUID"));
  QObject::connect(generateUuid_, &QAction::triggered, this, [this] {
    form_.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    clearFieldMark(identity_);
    reload();
  });
  identityLabel_ = new QLabel(body);
  layout_->addRow(identityLabel_, identity_);
  rows_.push_back({identity_, [spec] { return spec().identityLabel.has_value(); }});
  secret_ = text("secret", &ServerForm::secret, true);
  secretLabel_ = new QLabel(body);
  layout_->addRow(secretLabel_, secret_);
  rows_.push_back({secret_, [spec] { return spec().secretLabel.has_value(); }});
  addRow(tr("Encryption Method"),
         choice("method", &ServerForm::method,
                {"aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305", "2022-blake3-aes-128-gcm",
                 "2022-blake3-aes-256-gcm", "2022-blake3-chacha20-poly1305", "aes-256-cfb", "none"},
                true),
         [spec] { return spec().showMethod; });
}

// The transport and its settings.
void ServerEditorDialog::addTransportRows() {
  auto spec = [this] { return FieldSpec::forType(form_.selectedType); };
  // Transport.
  section(tr("Transport"), [spec] { return !spec().transports.empty(); });
  transport_ = choice("transport", &ServerForm::selectedTransport, {}, false);
  addRow(tr("Transport"), transport_, [spec] { return !spec().transports.empty(); });
  auto pathTransport = [this, spec] {
    const auto& t = form_.selectedTransport;
    return !spec().transports.empty() && (t == "ws" || t == "xhttp" || t == "httpupgrade");
  };
  addRow(tr("Path"), text("wsPath", &ServerForm::wsPath), pathTransport);
  addRow(tr("Host Header"), text("wsHost", &ServerForm::wsHost), pathTransport);
  addRow(tr("Service Name"), text("grpcServiceName", &ServerForm::grpcServiceName),
         [this, spec] { return !spec().transports.empty() && form_.selectedTransport == "grpc"; });
  addRow(tr("mKCP Seed"), text("mkcpSeed", &ServerForm::mkcpSeed),
         [this, spec] { return !spec().transports.empty() && form_.selectedTransport == "kcp"; });
  addRow(tr("Multiplex"), toggle("mux", &ServerForm::muxEnabled), [this] {
    return form_.selectedType == ProxyProtocol::vmess || form_.selectedType == ProxyProtocol::vless;
  });
}

// TLS, REALITY, the SSH host key, ShadowTLS, the TLS fragment, the client certificate.
void ServerEditorDialog::addSecurityRows() {
  auto spec = [this] { return FieldSpec::forType(form_.selectedType); };
  // Security.
  section(tr("Security"), [spec] { return !spec().tlsModes.empty(); });
  tlsMode_ = choice("tlsMode", &ServerForm::tlsMode, {}, false);
  addRow(tr("TLS"), tlsMode_, [spec] { return spec().tlsModes.size() > 1; });
  auto tls = [this] { return tlsOn(); };
  auto reality = [this] { return tlsOn() && form_.tlsMode == "reality" && !FieldSpec::forType(form_.selectedType).tlsFixedOn(); };
  addRow(tr("SNI"), text("sni", &ServerForm::sni), tls);
  addRow(tr("Allow Insecure"), toggle("allowInsecure", &ServerForm::allowInsecure), tls);
  addRow(tr("Peer Name"), text("peerName", &ServerForm::peerName), tls);
  addRow(tr("Certificate SHA-256"), text("certSHA256", &ServerForm::certSHA256), tls);
  addRow(tr("ALPN"), text("alpn", &ServerForm::alpn), [this, spec] { return tlsOn() && spec().showALPN; });
  addRow(tr("ECH"), text("ech", &ServerForm::ech), [this, spec] { return tlsOn() && spec().showECH; });
  addRow(tr("Flow"), text("flow", &ServerForm::flow), [spec] { return spec().showFlow; });
  addRow(tr("Fingerprint"), text("fingerprint", &ServerForm::fingerprint), reality);
  addRow(tr("Public Key"), text("publicKey", &ServerForm::publicKey), reality);
  addRow(tr("Short ID"), text("shortId", &ServerForm::shortId), reality);
  // SSH: the server's host key; left empty, the first key the server shows
  // is trusted, remembered and then required.
  auto* hostKey = static_cast<QLineEdit*>(text("sshHostKey", &ServerForm::publicKey));
  hostKey->setPlaceholderText(tr("SHA256:... or ssh-ed25519 AAAA... (empty: trust the first key)"));
  addRow(tr("Host Key"), hostKey, [spec] { return spec().showHostKey; });
  auto shadowTLS = [this] { return supportsShadowTLS(form_.selectedType); };
  section(tr("ShadowTLS"), shadowTLS);
  addRow(tr("ShadowTLS Password"), text("shadowtlsPassword", &ServerForm::shadowtlsPassword, true), shadowTLS);
  addRow(tr("ShadowTLS Version"), choice("shadowtlsVersion", &ServerForm::shadowtlsVersion, {"2", "3"}, false),
         shadowTLS);
  addRow(tr("ShadowTLS SNI"), text("shadowtlsSNI", &ServerForm::shadowtlsSNI), shadowTLS);
  footer(tr("Wraps the proxy inside a real TLS handshake to a decoy host. Leave the password empty to disable."),
         shadowTLS);
  section(tr("TLS Fragment"), shadowTLS);
  addRow(tr("TLS Fragment"), toggle("fragmentEnabled", &ServerForm::fragmentEnabled), shadowTLS);
  auto fragment = [this] { return supportsShadowTLS(form_.selectedType) && form_.fragmentEnabled; };
  addRow(tr("Fragment Length Min"), text("fragmentLengthMin", &ServerForm::fragmentLengthMin), fragment);
  addRow(tr("Fragment Length Max"), text("fragmentLengthMax", &ServerForm::fragmentLengthMax), fragment);
  footer(tr("Splits the outgoing TLS ClientHello into records of a random length in the given range so the SNI "
            "straddles record boundaries (anti-DPI). Default 40\u201360."),
         shadowTLS);
  auto certificate = [this] { return supportsClientCertificate(form_.selectedType); };
  section(tr("Client Certificate (mTLS)"), certificate);
  addRow(tr("Client Certificate"), text("clientCertificate", &ServerForm::clientCertificate), certificate);
  addRow(tr("Certificate Password"), text("clientCertPassword", &ServerForm::clientCertPassword, true), certificate);
  footer(tr("Paste a PEM certificate + private key, or a base64 PKCS#12 blob, to present a client certificate when "
            "the proxy server requires mutual TLS. Leave empty to disable."),
         certificate);
}

// How the server's host name is looked up.
void ServerEditorDialog::addDnsRows(QWidget* body) {
  auto dnsSection = [this] { return supportsDNSOverride(form_.selectedType); };
  section(tr("DNS"), dnsSection);
  addRow(tr("Resolve DNS Locally"), toggle("resolveDNSLocally", &ServerForm::resolveDNSLocally), dnsSection);
  dnsResolver_ = new QPushButton(body);
  dnsResolver_->setObjectName(QStringLiteral("dnsResolver"));
  dnsResolver_->setIcon(symbolIcon(QStringLiteral("point.3.filled.connected.trianglepath.dotted"),
                                   palette::brandPrimary(currentScheme()), 32));
  dnsResolver_->setStyleSheet(QStringLiteral("text-align:left;padding:6px;"));
  dnsResolver_->setEnabled(services_.dns != nullptr);
  loaders_.push_back([this] {
    dnsResolver_->setText(ServerDnsPickerModel::summary(form_.dnsResolverOverrideLabel) + QStringLiteral("  \u203A"));
  });
  QObject::connect(dnsResolver_, &QPushButton::clicked, this, [this] {
    if (QDialog* picker = buildDnsPicker()) picker->open();
  });
  addRow(tr("DNS Resolver"), dnsResolver_,
         [this] { return supportsDNSOverride(form_.selectedType) && form_.resolveDNSLocally; });

  footer(tr("This server's host name is looked up through the resolver chosen here instead of the system's."),
         dnsSection);
}

// The protocol-specific options and the plug-in.
void ServerEditorDialog::addAdvancedRows(QWidget* body) {
  auto spec = [this] { return FieldSpec::forType(form_.selectedType); };
  // Advanced.
  section(tr("Advanced Options"), [spec] {
    const FieldSpec f = spec();
    return f.showAlterId || f.showSSR || f.showObfs || f.showCongestion || f.showWireGuard || f.showOneTimeAuth ||
           f.showPlugin;
  });
  addRow(tr("Alter ID"), text("alterId", &ServerForm::alterId), [spec] { return spec().showAlterId; });
  addRow(tr("One-Time Auth"), toggle("oneTimeAuth", &ServerForm::oneTimeAuth),
         [spec] { return spec().showOneTimeAuth; });
  addRow(tr("Obfuscation"), text("obfuscation", &ServerForm::obfuscation), [spec] { return spec().showObfs; });
  addRow(tr("Obfuscation Parameter"), text("obfuscationParam", &ServerForm::obfuscationParam),
         [spec] { return spec().showObfs; });
  addRow(tr("Protocol"), text("ssrProtocol", &ServerForm::ssrProtocol), [spec] { return spec().showSSR; });
  addRow(tr("Protocol Parameter"), text("protocolParam", &ServerForm::protocolParam),
         [spec] { return spec().showSSR; });
  addRow(tr("Congestion Control"), text("congestionControl", &ServerForm::congestionControl),
         [spec] { return spec().showCongestion; });
  addRow(tr("UDP Relay Mode"), text("udpRelayMode", &ServerForm::udpRelayMode),
         [spec] { return spec().showCongestion; });
  auto wg = [spec] { return spec().showWireGuard; };
  addRow(tr("Client IP"), text("wgClientIP", &ServerForm::wgClientIP), wg);
  addRow(tr("DNS"), text("wgDNS", &ServerForm::wgDNS), wg);
  addRow(tr("Pre-shared Key"), text("wgPresharedKey", &ServerForm::wgPresharedKey, true), wg);
  addRow(tr("Header Obfuscation"), text("wgHeaderObfuscation", &ServerForm::wgHeaderObfuscation), wg);
  addRow(tr("Cipher"), choice("wgCipher", &ServerForm::wgCipher, {"", "aes128-gcm"}, false), wg);
  addRow(tr("Keepalive"), text("wgKeepalive", &ServerForm::wgKeepalive), wg);
  addRow(tr("AmneziaWG Settings"), text("amneziawgSettings", &ServerForm::amneziawgSettings), wg);
  // The plug-in: a value row that opens the picker.
  auto* plugin = new QPushButton(body);
  plugin->setObjectName(QStringLiteral("plugin"));
  plugin->setStyleSheet(QStringLiteral("text-align:left;padding:6px;"));
  loaders_.push_back([this, plugin] {
    plugin->setText(PluginPickerModel::rowText(form_.selectedPlugin) + QStringLiteral("  \u203A"));
  });
  QObject::connect(plugin, &QPushButton::clicked, this, [this] { buildPluginPicker()->open(); });
  addRow(tr("Plug-in"), plugin, [spec] { return spec().showPlugin; });
  addRow(tr("Plug-in Options"), text("pluginOpts", &ServerForm::pluginOpts), [spec] { return spec().showPlugin; });
}

// Filling the form from a QR code or a cloud document.
void ServerEditorDialog::addImportRows(QWidget* body) {
  auto always = [] { return true; };
  // Import: fills the form from a QR code or a cloud document.
  section(tr("Import"), always);
  auto* scan = new QPushButton(symbolIcon(QStringLiteral("qrcode.viewfinder"), palette::brandPrimary(currentScheme()), 32),
                               tr("Scan QR Code"), body);
  scan->setObjectName(QStringLiteral("editorScan"));
  QObject::connect(scan, &QPushButton::clicked, this, &ServerEditorDialog::scanQRImage);
  addRow(QString(), scan, always);
  auto* cloud = new QPushButton(symbolIcon(QStringLiteral("icloud.and.arrow.down"), palette::brandPrimary(currentScheme()), 32),
                                tr("Import from Cloud JSON"), body);
  cloud->setObjectName(QStringLiteral("editorCloud"));
  cloud->setEnabled(imports_.cloudAvailable());
  QObject::connect(cloud, &QPushButton::clicked, this, &ServerEditorDialog::openCloudSheet);
  addRow(QString(), cloud, always);
  importProgress_ = new QProgressBar(body);
  importProgress_->setObjectName(QStringLiteral("importProgress"));
  importProgress_->setRange(0, 0);  // indeterminate
  importProgress_->setTextVisible(false);
  importProgress_->setMaximumHeight(6);
  addRow(QString(), importProgress_, [this] { return imports_.isImporting(); });
  QObject::connect(&imports_, &EditorImportsModel::importingChanged, this, [this] { refresh(); });
}

// A line under each checked field for what is wrong with it.
void ServerEditorDialog::addFieldErrors(QWidget* body) {
  // A line under each checked field for what is wrong with it.
  for (const char* name : {"host", "port", "method", "uuid", "secret", "sshHostKey"}) {
    auto* field = body->findChild<QWidget*>(QString::fromLatin1(name));
    int row = -1;
    QFormLayout::ItemRole role;
    layout_->getWidgetPosition(field, &row, &role);
    if (row < 0) continue;
    auto* error = new QLabel(body);
    error->setObjectName(QStringLiteral("fieldError-") + QString::fromLatin1(name));
    error->setWordWrap(true);
    setTextColour(error, palette::danger());
    layout_->insertRow(row + 1, QString(), error);
    fieldErrors_.push_back({QString::fromLatin1(name), field, error});
  }
}

void ServerEditorDialog::reload() {
  for (auto& load : loaders_) load();
  refresh();
}

void ServerEditorDialog::showValidation(const QString& message) {
  validationMessage_ = message;
  formMessage_->setText(message);
  formMessage_->setVisible(!message.isEmpty());
}

void ServerEditorDialog::markFields(const std::vector<FieldError>& errors) {
  QWidget* first = nullptr;
  for (auto& entry : fieldErrors_) {
    entry.message.clear();
    for (const auto& error : errors) {
      if (entry.name == QLatin1String(error.field.c_str())) entry.message = fieldErrorText(error);
    }
    entry.error->setText(entry.message);
    // The field itself: tinted and described for screen readers.
    QPalette colours = entry.field->palette();
    if (entry.message.isEmpty()) {
      entry.field->setPalette(QPalette());
      entry.field->setAccessibleDescription(QString());
    } else {
      QColor base = palette().color(QPalette::Base);
      QColor red = palette::danger();
      colours.setColor(QPalette::Base, QColor::fromRgbF(base.redF() * 0.85 + red.redF() * 0.15,
                                                        base.greenF() * 0.85 + red.greenF() * 0.15,
                                                        base.blueF() * 0.85 + red.blueF() * 0.15));
      entry.field->setPalette(colours);
      entry.field->setAccessibleDescription(entry.message);
      if (!first && layout_->isRowVisible(entry.field)) first = entry.field;
    }
    entry.field->setProperty("invalid", !entry.message.isEmpty());
  }
  refresh();
  if (first) first->setFocus(Qt::OtherFocusReason);
}

void ServerEditorDialog::clearFieldMark(QWidget* field) {
  for (auto& entry : fieldErrors_) {
    if (entry.field != field || entry.message.isEmpty()) continue;
    entry.message.clear();
    entry.error->clear();
    field->setPalette(QPalette());
    field->setAccessibleDescription(QString());
    field->setProperty("invalid", false);
    layout_->setRowVisible(entry.error, false);
  }
}

QStringList ServerEditorDialog::markedFields() const {
  QStringList names;
  for (const auto& entry : fieldErrors_) {
    if (!entry.message.isEmpty() && layout_->isRowVisible(entry.field)) names << entry.name;
  }
  return names;
}

QString ServerEditorDialog::fieldError(const QString& name) const {
  for (const auto& entry : fieldErrors_) {
    if (entry.name == name) return entry.message;
  }
  return {};
}

bool ServerEditorDialog::importQRCodeImage(const QImage& image) {
  // A picture with a code shows its verdict first; the form is filled only
  // after "Use This".
  std::optional<QString> text = readQRCode(image);
  if (text) {
    text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, services_.files, image);
    if (!text) return false;
  }
  if (auto error = imports_.applyScan(form_, text)) {
    showValidation(*error);
    return false;
  }
  reload();
  return true;
}

void ServerEditorDialog::scanQRImage() {
  auto text = scanQRCode(this, tr("Scan QR Code"), evaluateScanText, services_.files, clipboardQRPicture());
  if (!text) return;
  if (auto error = imports_.applyScan(form_, text)) {
    showValidation(*error);
    return;
  }
  reload();
}

void ServerEditorDialog::importCloudURL(const QString& url) {
  QPointer<ServerEditorDialog> self(this);
  imports_.importFromCloud(url, [self](std::optional<ProxyServer> server, QString error) {
    if (!self) return;
    if (!server) {
      self->showValidation(error);
      return;
    }
    self->form_.applyImportedServer(*server);
    self->reload();
  });
}

QLineEdit* addCloudURLField(QVBoxLayout* form, const QString& label, QWidget* sheet) {
  form->addWidget(new QLabel(label, sheet));
  auto* url = new QLineEdit(sheet);
  url->setObjectName(QStringLiteral("cloudURL"));
  url->setPlaceholderText(QStringLiteral("https://example.com/server.json"));
  form->addWidget(url);
  return url;
}

void ServerEditorDialog::openCloudSheet() {
  auto* sheet = closingSheet(this, tr("Import from Cloud JSON"), QStringLiteral("editorCloudSheet"));
  auto* layout = new QVBoxLayout(sheet);
  QLineEdit* url = addCloudURLField(layout, tr("Cloud JSON URL"), sheet);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, sheet);
  QPushButton* import = buttons->addButton(tr("Import"), QDialogButtonBox::AcceptRole);
  import->setEnabled(false);
  QObject::connect(url, &QLineEdit::textChanged, import, [import, url] { import->setEnabled(!url->text().isEmpty()); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  QObject::connect(import, &QPushButton::clicked, sheet, [this, sheet, url] {
    importCloudURL(url->text());
    sheet->accept();
  });
  layout->addWidget(buttons);
  sheet->open();
}

QDialog* ServerEditorDialog::buildPluginPicker() {
  auto* model = new PluginPickerModel(form_.selectedPlugin);
  auto* picker = new PluginPickerDialog(*model, this);
  model->setParent(picker);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(model, &PluginPickerModel::selectedChanged, this, [this](Plugin chosen) {
    form_.selectedPlugin = chosen;
    reload();
  });
  return picker;
}

QDialog* ServerEditorDialog::buildProtocolPicker() {
  auto* model = new ProtocolPickerModel(form_.selectedType, ProtocolPickerModel::editorMaturities());
  auto* picker = new ProtocolPickerDialog(*model, this);
  model->setParent(picker);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(model, &ProtocolPickerModel::selectedChanged, this, [this](ProxyProtocol chosen) {
    if (chosen == form_.selectedType) return;  // the same protocol changes nothing
    form_.applyTypeChange(chosen);
    reload();
  });
  return picker;
}

QDialog* ServerEditorDialog::buildDnsPicker() {
  if (!services_.dns) return nullptr;
  auto* model = new ServerDnsPickerModel(*services_.dns, form_.dnsResolverOverrideServers,
                                         form_.dnsResolverOverrideLabel);
  auto* picker = new ServerDnsPickerDialog(*model, *services_.dns, this);
  model->setParent(picker);
  picker->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(model, &ServerDnsPickerModel::chosen, this, [this, model] {
    form_.dnsResolverOverrideServers = model->servers();
    form_.dnsResolverOverrideLabel = model->label();
    reload();
  });
  return picker;
}

void ServerEditorDialog::section(const QString& title, std::function<bool()> visible) {
  auto* header = new QLabel(title.toUpper(), layout_->parentWidget());
  header->setObjectName(QStringLiteral("section-") + title);
  header->setFont(typography(TextStyle::captionBold));
  header->setForegroundRole(QPalette::PlaceholderText);
  header->setContentsMargins(0, 14, 0, 2);
  layout_->addRow(header);
  rows_.push_back({header, std::move(visible)});
}

void ServerEditorDialog::footer(const QString& text, std::function<bool()> visible) {
  auto* label = new QLabel(text, layout_->parentWidget());
  label->setObjectName(QStringLiteral("sectionFooter"));
  label->setWordWrap(true);
  label->setForegroundRole(QPalette::PlaceholderText);
  QFont small = label->font();
  small.setPointSizeF(small.pointSizeF() * 0.9);
  label->setFont(small);
  layout_->addRow(label);
  rows_.push_back({label, std::move(visible)});
}

void ServerEditorDialog::addRow(const QString& label, QWidget* field, std::function<bool()> visible) {
  layout_->addRow(label, field);
  rows_.push_back({field, std::move(visible)});
}

QWidget* ServerEditorDialog::text(const char* name, std::string ServerForm::*member, bool secret) {
  auto* edit = new QLineEdit(layout_->parentWidget());
  edit->setObjectName(QString::fromLatin1(name));
  if (secret) {
    // Hidden as typed; the eye at the end shows or hides it.
    edit->setEchoMode(QLineEdit::Password);
    QAction* reveal = edit->addAction(symbolIcon(QStringLiteral("eye"), palette().color(QPalette::Text), 32),
                                      QLineEdit::TrailingPosition);
    reveal->setObjectName(QString::fromLatin1(name) + QStringLiteral("Reveal"));
    reveal->setCheckable(true);
    reveal->setToolTip(tr("Show"));
    QObject::connect(reveal, &QAction::toggled, edit, [this, edit, reveal](bool shown) {
      edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
      reveal->setIcon(symbolIcon(shown ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                 palette().color(QPalette::Text), 32));
      reveal->setToolTip(shown ? tr("Hide") : tr("Show"));
    });
  }
  loaders_.push_back([this, edit, member] {
    if (edit->text() != q(form_.*member)) edit->setText(q(form_.*member));
  });
  QObject::connect(edit, &QLineEdit::textEdited, this, [this, member, edit](const QString& value) {
    form_.*member = value.toStdString();
    clearFieldMark(edit);
  });
  return edit;
}

QWidget* ServerEditorDialog::toggle(const char* name, bool ServerForm::*member) {
  auto* box = new QCheckBox(layout_->parentWidget());
  box->setObjectName(QString::fromLatin1(name));
  loaders_.push_back([this, box, member] { box->setChecked(form_.*member); });
  QObject::connect(box, &QCheckBox::toggled, this, [this, member](bool on) {
    if (form_.*member == on) return;
    form_.*member = on;
    refresh();
  });
  return box;
}

QComboBox* ServerEditorDialog::choice(const char* name, std::string ServerForm::*member, const QStringList& values,
                                      bool editable) {
  auto* box = new QComboBox(layout_->parentWidget());
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(editable);
  box->addItems(values);
  loaders_.push_back([this, box, member] {
    QString value = q(form_.*member);
    if (box->isEditable()) {
      box->setCurrentText(value);
    } else {
      int index = box->findText(value);
      if (index < 0 && !value.isEmpty()) {
        box->addItem(value);
        index = box->count() - 1;
      }
      box->setCurrentIndex(index);
    }
  });
  auto store = [this, member](const QString& value) {
    if (form_.*member == value.toStdString()) return;
    form_.*member = value.toStdString();
    refresh();
  };
  if (editable) {
    QObject::connect(box, &QComboBox::editTextChanged, this, [this, box, store](const QString& value) {
      clearFieldMark(box);
      store(value);
    });
  } else {
    // Entries with a readable name keep the value as their data.
    QObject::connect(box, &QComboBox::activated, this, [box, store](int index) {
      QVariant value = box->itemData(index);
      store(value.isValid() ? value.toString() : box->itemText(index));
    });
  }
  return box;
}

bool ServerEditorDialog::tlsOn() const {
  FieldSpec spec = FieldSpec::forType(form_.selectedType);
  if (spec.tlsFixedOn()) return true;
  return !spec.tlsModes.empty() && form_.tlsMode != "none";
}

void ServerEditorDialog::refresh() {
  FieldSpec spec = FieldSpec::forType(form_.selectedType);
  // The transport and TLS pickers offer what this protocol has.
  // Readable names, the stored value as each entry's data.
  auto offer = [](QComboBox* box, const std::vector<std::string>& values, const std::string& current,
                      std::string (*title)(const std::string&)) {
    QSignalBlocker block(box);
    box->clear();
    for (const auto& value : values) box->addItem(editorText(title(value)), q(value));
    box->setCurrentIndex(box->findData(q(current)));
  };
  offer(transport_, spec.transports, form_.selectedTransport, &transportTitle);
  offer(tlsMode_, spec.tlsModes, form_.tlsMode, &tlsModeTitle);
  if (generateUuid_) generateUuid_->setVisible(spec.identityLabel == std::optional<std::string>("UUID"));
  if (identityLabel_) identityLabel_->setText(editorText(spec.identityLabel.value_or("")));
  if (secretLabel_) secretLabel_->setText(editorText(spec.secretLabel.value_or("")));
  for (const auto& row : rows_) layout_->setRowVisible(row.field, row.visible());
  for (const auto& entry : fieldErrors_) {
    layout_->setRowVisible(entry.error, !entry.message.isEmpty() && layout_->isRowVisible(entry.field));
  }
}

bool ServerEditorDialog::isRowShown(const QString& objectName) const {
  for (const auto& row : rows_) {
    if (row.field->objectName() == objectName) return row.visible();
  }
  return false;
}

void ServerEditorDialog::done(int result) {
  if (result != QDialog::Accepted) {
    QDialog::done(result);
    return;
  }
  SaveResult save = saveServerForm(form_, existing_, Uuid::random());
  markFields(save.errors);
  if (!save.errors.empty()) {
    validationMessage_ = fieldErrorText(save.errors.front());
    formMessage_->hide();  // each field says its own
    return;  // the form stays open as typed
  }
  saved_ = std::move(save.server);
  QDialog::done(result);
}

}  // namespace vindle::app
