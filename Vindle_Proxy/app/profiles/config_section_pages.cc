#include "app/profiles/config_section_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

#include "app/profiles/config_editor_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QString keyword(std::string_view raw) { return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())); }

}  // namespace

// -- list page ------------------------------------------------------------------

SectionListPage::SectionListPage(Hooks hooks, QWidget* parent) : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("sectionList"));
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this);
  auto* top = new QHBoxLayout;
  top->addWidget(plainLabel(hooks_.title, TextStyle::title, palette::textPrimary(scheme)), 1);
  auto* add = iconButton(QStringLiteral("plus"), tr("Add"), palette::accent(scheme), this);
  add->setObjectName(QStringLiteral("add"));
  connect(add, &QToolButton::clicked, this, [this] {
    if (hooks_.add && hooks_.add()) rebuild();
  });
  top->addWidget(add);
  column->addLayout(top);
  auto* list = new QWidget(this);
  rows_ = bareColumn(list, 2);
  column->addWidget(new Card(list, false));
  if (!hooks_.footer.isEmpty()) {
    auto* footer = secondaryText(hooks_.footer, this);
    column->addWidget(footer);
  }
  if (hooks_.openLink) {
    auto* link = new QPushButton(hooks_.linkText, this);
    link->setObjectName(QStringLiteral("sectionLink"));
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("text-align: left; padding: 4px 0"));
    connect(link, &QPushButton::clicked, this, [open = hooks_.openLink] { open(); });
    column->addWidget(link, 0, Qt::AlignLeft);
  }
  column->addStretch(1);
  rebuild();
}

void SectionListPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(rows_);
  const auto rows = hooks_.rows();
  if (rows.empty() && !hooks_.emptyText.isEmpty()) {
    rows_->addWidget(plainLabel(hooks_.emptyText, TextStyle::body, palette::textSecondary(scheme)));
  }
  const int count = static_cast<int>(rows.size());
  for (int i = 0; i < count; ++i) {
    const ListRowLook& look = rows[static_cast<std::size_t>(i)];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("row.%1").arg(i));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(4, 4, 4, 4);
    line->setSpacing(10);
    if (look.enabled && hooks_.setEnabled) {
      auto* toggle = new QCheckBox(row);
      toggle->setObjectName(QStringLiteral("enabled.%1").arg(i));
      toggle->setAccessibleName(tr("Enabled"));
      toggle->setChecked(*look.enabled);
      connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) {
        hooks_.setEnabled(i, on);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      line->addWidget(toggle);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    const bool dim = look.enabled && !*look.enabled;
    QColor primary = palette::textPrimary(scheme), secondary = palette::textSecondary(scheme);
    if (dim) {
      primary.setAlphaF(0.5);
      secondary.setAlphaF(0.5 * secondary.alphaF());
    }
    texts->addWidget(plainLabel(look.headline, TextStyle::headline, primary));
    auto* second = new QHBoxLayout;
    if (!look.summary.isEmpty()) second->addWidget(plainLabel(look.summary, TextStyle::subheadline, secondary));
    second->addStretch(1);
    for (const auto& [badge, colour] : look.badges) second->addWidget(new Pill(badge, colour, false));
    texts->addLayout(second);
    line->addLayout(texts, 1);
    if (hooks_.move) {
      const QPixmap down = symbolIcon(QStringLiteral("chevron.down"), palette::accent(scheme), 14).pixmap(14, 14);
      auto* up = iconButton(QStringLiteral("chevron.down"), tr("Move up"), palette::accent(scheme), row);
      up->setIcon(QIcon(down.transformed(QTransform().rotate(180))));
      up->setObjectName(QStringLiteral("moveUp.%1").arg(i));
      up->setEnabled(i > 0);
      connect(up, &QToolButton::clicked, this, [this, i] {
        hooks_.move(i, i - 1);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      auto* downButton = iconButton(QStringLiteral("chevron.down"), tr("Move down"), palette::accent(scheme), row);
      downButton->setObjectName(QStringLiteral("moveDown.%1").arg(i));
      downButton->setEnabled(i + 1 < count);
      connect(downButton, &QToolButton::clicked, this, [this, i] {
        hooks_.move(i, i + 2);
        QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
      });
      line->addWidget(up);
      line->addWidget(downButton);
    }
    auto* remove = iconButton(QStringLiteral("trash"), tr("Delete"), palette::danger(), row);
    remove->setObjectName(QStringLiteral("delete.%1").arg(i));
    connect(remove, &QToolButton::clicked, this, [this, i] {
      hooks_.remove(i);
      QMetaObject::invokeMethod(this, &SectionListPage::rebuild, Qt::QueuedConnection);
    });
    line->addWidget(remove);
    rows_->addWidget(row);
  }
}

// -- sheet ----------------------------------------------------------------------

FormSheet::FormSheet(const QString& title, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("formSheet"));
  setWindowTitle(title);
  setMinimumWidth(460);
  auto* column = bareColumn(this);
  auto* form = new QWidget(this);
  fields_ = new QVBoxLayout(form);
  fields_->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  fields_->setSpacing(spacing::s);
  fields_->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())));
  column->addWidget(form, 1);
}

FormSheet::Field FormSheet::addText(const QString& label, const QString& name, const QString& initial,
                                    std::function<void(const QString&)> edited) {
  Field f;
  f.row = new QWidget;
  auto* line = bareColumn(f.row, 2);
  f.label = plainLabel(label, TextStyle::caption, palette::textSecondary(currentScheme()));
  line->addWidget(f.label);
  f.edit = new QLineEdit(initial);
  f.edit->setObjectName(name);
  f.edit->setPlaceholderText(label);
  f.edit->setAccessibleName(label);
  connect(f.edit, &QLineEdit::textEdited, this, [this, edited](const QString& v) {
    touched_ = true;
    edited(v);
  });
  line->addWidget(f.edit);
  fields_->addWidget(f.row);
  return f;
}

FormSheet::Field FormSheet::addChoice(const QString& label, const QString& name, const QStringList& items, int current,
                                      std::function<void(int)> chosen) {
  Field f;
  f.row = new QWidget;
  auto* line = bareLine(f.row);
  f.label = plainLabel(label, TextStyle::body, palette::textPrimary(currentScheme()));
  line->addWidget(f.label);
  f.choice = new QComboBox;
  f.choice->setObjectName(name);
  f.choice->setAccessibleName(label);
  f.choice->addItems(items);
  f.choice->setCurrentIndex(current);
  connect(f.choice, &QComboBox::activated, this, [chosen](int index) { chosen(index); });
  line->addWidget(f.choice, 1);
  fields_->addWidget(f.row);
  return f;
}

FormSheet::Field FormSheet::addToggle(const QString& label, const QString& name, bool on,
                                      std::function<void(bool)> toggled) {
  Field f;
  f.toggle = new QCheckBox(label);
  f.toggle->setObjectName(name);
  f.toggle->setChecked(on);
  connect(f.toggle, &QCheckBox::toggled, this, [toggled](bool v) { toggled(v); });
  f.row = f.toggle;
  fields_->addWidget(f.row);
  return f;
}

QLabel* FormSheet::addNote(const QString& text) {
  auto* note = secondaryText(text, this);
  fields_->addWidget(note);
  return note;
}

void FormSheet::addWidget(QWidget* widget) { fields_->addWidget(widget); }

void FormSheet::setFooter(const QString& text) {
  if (!footer_) {
    footer_ = secondaryText(text, this);
    fields_->addWidget(footer_);
  }
  footer_->setText(text);
}

void FormSheet::finish(SectionFormModel& form, std::function<void()> update) {
  problemOf_ = [&form] { return form.problem(); };
  problem_ = problemLabel(this);
  fields_->addWidget(problem_);
  fields_->addStretch(1);
  auto* column = static_cast<QVBoxLayout*>(layout());
  SheetBar bar = addSheetBar(this, column);
  save_ = bar.save;
  connect(save_, &QPushButton::clicked, this, [this, &form] {
    if (form.save()) accept();
    else refresh();
  });
  refresh();
  if (update) update();
  connect(&form, &SectionFormModel::changed, this, [this, update] {
    if (update) update();
    refresh();
  });
}

void FormSheet::refresh() {
  if (!problemOf_) return;
  const auto problem = problemOf_();
  // A fresh form is not an error yet: the reason shows once something is typed.
  showProblem(problem_, touched_ ? problem : std::nullopt);
  save_->setEnabled(!problem.has_value());
}

// -- sheets ---------------------------------------------------------------------

FormSheet* makeHostSheet(HostFormModel& form, QWidget* parent) {
  auto* sheet = new FormSheet(QObject::tr("Add Host"), parent);
  sheet->addText(QObject::tr("Hostname"), QStringLiteral("hostname"), form.hostname(),
                 [&form](const QString& v) { form.setHostname(v); });
  sheet->addText(QObject::tr("IP Address"), QStringLiteral("address"), form.address(),
                 [&form](const QString& v) { form.setAddress(v); });
  sheet->finish(form);
  return sheet;
}

FormSheet* makeURLRewriteSheet(URLRewriteFormModel& form, QWidget* parent) {
  auto* sheet = new FormSheet(QObject::tr("Add URL Rewrite"), parent);
  sheet->addText(QObject::tr("Pattern Regex"), QStringLiteral("pattern"), form.pattern(),
                 [&form](const QString& v) { form.setPattern(v); });
  auto replacement = sheet->addText(QObject::tr("Replacement URL"), QStringLiteral("replacement"), form.replacement(),
                                    [&form](const QString& v) { form.setReplacement(v); });
  QStringList types;
  for (URLRewriteType t : allURLRewriteTypes()) types << urlRewriteBadge(t);
  sheet->addChoice(QObject::tr("Type"), QStringLiteral("type"), types, static_cast<int>(form.type()),
                   [&form](int i) { form.setType(allURLRewriteTypes()[static_cast<std::size_t>(i)]); });
  auto update = [&form, replacement] { replacement.row->setVisible(form.showsReplacement()); };
  sheet->finish(form, update);
  return sheet;
}

namespace {
QStringList directionTitles() {
  QStringList out;
  for (RewriteDirection d : allRewriteDirections())
    out << (d == RewriteDirection::request ? QObject::tr("Request") : QObject::tr("Response"));
  return out;
}
}  // namespace

FormSheet* makeHeaderRewriteSheet(HeaderRewriteFormModel& form, QWidget* parent) {
  auto* sheet = new FormSheet(QObject::tr("Add Header Rewrite"), parent);
  sheet->addChoice(QObject::tr("Direction"), QStringLiteral("direction"), directionTitles(),
                   static_cast<int>(form.direction()),
                   [&form](int i) { form.setDirection(allRewriteDirections()[static_cast<std::size_t>(i)]); });
  sheet->addText(QObject::tr("URL Pattern (regex)"), QStringLiteral("urlPattern"), form.urlPattern(),
                 [&form](const QString& v) { form.setURLPattern(v); });
  sheet->addText(QObject::tr("Header Name"), QStringLiteral("headerName"), form.headerName(),
                 [&form](const QString& v) { form.setHeaderName(v); });
  QStringList behaviours;
  for (HeaderRewriteBehavior b : allHeaderRewriteBehaviors()) behaviours << keyword(rawValue(b));
  sheet->addChoice(QObject::tr("Behavior"), QStringLiteral("behavior"), behaviours, static_cast<int>(form.behavior()),
                   [&form](int i) { form.setBehavior(allHeaderRewriteBehaviors()[static_cast<std::size_t>(i)]); });
  auto value = sheet->addText(QObject::tr("Value"), QStringLiteral("value"), form.value(),
                              [&form](const QString& v) { form.setValue(v); });
  sheet->setFooter(
      QObject::tr("Applies to HTTPS traffic only when HTTPS decryption is enabled for the matching host."));
  auto update = [&form, value] {
    value.row->setVisible(form.showsValue());
    value.label->setText(form.valueLabel());
    value.edit->setPlaceholderText(form.valueLabel());
  };
  sheet->finish(form, update);
  return sheet;
}

FormSheet* makeBodyRewriteSheet(BodyRewriteFormModel& form, QWidget* parent) {
  auto* sheet = new FormSheet(QObject::tr("Add Body Rewrite"), parent);
  sheet->addChoice(QObject::tr("Direction"), QStringLiteral("direction"), directionTitles(),
                   static_cast<int>(form.direction()),
                   [&form](int i) { form.setDirection(allRewriteDirections()[static_cast<std::size_t>(i)]); });
  QStringList kinds;
  for (BodyRewrite::Kind k : allBodyRewriteKinds()) kinds << keyword(rawValue(k));
  sheet->addChoice(QObject::tr("Type"), QStringLiteral("kind"), kinds, static_cast<int>(form.kind()),
                   [&form](int i) { form.setKind(allBodyRewriteKinds()[static_cast<std::size_t>(i)]); });
  sheet->addText(QObject::tr("URL Pattern (regex)"), QStringLiteral("urlPattern"), form.urlPattern(),
                 [&form](const QString& v) { form.setURLPattern(v); });
  auto find = sheet->addText(QObject::tr("Find Pattern (regex)"), QStringLiteral("findPattern"), form.findPattern(),
                             [&form](const QString& v) { form.setFindPattern(v); });
  auto replacement = sheet->addText(QObject::tr("Replacement"), QStringLiteral("replacement"), QString(),
                                    [&form](const QString& v) { form.setReplacement(v); });
  auto path = sheet->addText(QObject::tr("JSON Path"), QStringLiteral("jsonPath"), QString(),
                             [&form](const QString& v) { form.setJSONPath(v); });
  auto value = sheet->addText(QObject::tr("JSON Value"), QStringLiteral("jsonValue"), QString(),
                              [&form](const QString& v) { form.setJSONValue(v); });
  sheet->setFooter(
      QObject::tr("Regex find/replace on the decrypted HTTP body. Requires HTTPS decryption for the matching host."));
  auto update = [&form, find, replacement, path, value] {
    find.row->setVisible(form.showsRegexFields());
    replacement.row->setVisible(form.showsRegexFields());
    path.row->setVisible(!form.showsRegexFields());
    value.row->setVisible(form.showsJSONValue());
  };
  sheet->finish(form, update);
  return sheet;
}

FormSheet* makeMapLocalSheet(MapLocalFormModel& form, QWidget* parent) {
  auto* sheet = new FormSheet(QObject::tr("Add Map Local"), parent);
  sheet->addText(QObject::tr("URL Pattern (regex)"), QStringLiteral("urlPattern"), form.urlPattern(),
                 [&form](const QString& v) { form.setURLPattern(v); });
  sheet->addText(QObject::tr("File Name"), QStringLiteral("file"), form.file(),
                 [&form](const QString& v) { form.setFile(v); });
  sheet->addText(QObject::tr("Status Code"), QStringLiteral("statusCode"), form.statusCode(),
                 [&form](const QString& v) { form.setStatusCode(v); });
  sheet->addText(QObject::tr("Content-Type (optional)"), QStringLiteral("contentType"), QString(),
                 [&form](const QString& v) { form.setContentType(v); });
  sheet->setFooter(QObject::tr("Serves a file placed in the app's MapLocal folder for matching requests. If "
                               "Content-Type is empty it is inferred from the file extension. Requires HTTPS "
                               "decryption for the matching host."));
  sheet->finish(form);
  return sheet;
}

// A script rule's type as the sheet offers it.
QString filterTypeTitle(const QString& type) {
  if (type == QLatin1String("http-request")) return QObject::tr("Request");
  if (type == QLatin1String("http-response")) return QObject::tr("Response");
  if (type == QLatin1String("cron")) return QObject::tr("Cron");
  return FilterFormModel::typeTitle(type);
}

FormSheet* makeFilterSheet(FilterFormModel& form, QWidget* parent, std::function<void()> openLibrary) {
  auto* sheet = new FormSheet(QObject::tr("Add Script Rule"), parent);
  form.loadScripts();
  QStringList types;
  for (const QString& t : FilterFormModel::typeOptions()) types << filterTypeTitle(t);
  sheet->addChoice(QObject::tr("Type"), QStringLiteral("type"), types,
                   static_cast<int>(FilterFormModel::typeOptions().indexOf(form.type())),
                   [&form](int i) { form.setType(FilterFormModel::typeOptions().value(i)); });
  auto pattern = sheet->addText(form.patternPlaceholder(), QStringLiteral("pattern"), form.pattern(),
                                [&form](const QString& v) { form.setPattern(v); });
  FormSheet::Field script;
  if (!form.availableScripts().isEmpty()) {
    QStringList items{QObject::tr("Select\u2026")};
    items << form.availableScripts();
    script = sheet->addChoice(QObject::tr("Script File"), QStringLiteral("script"), items, 0, [&form](int i) {
      form.setScriptName(i <= 0 ? QString() : form.availableScripts().value(i - 1));
    });
  } else {
    sheet->addNote(QObject::tr("No scripts in your library yet."));
    if (openLibrary) {
      auto* link = new QPushButton(QObject::tr("Open Script Library"), sheet);
      link->setObjectName(QStringLiteral("openScriptLibrary"));
      link->setFlat(true);
      link->setStyleSheet(QStringLiteral("text-align:left;"));
      QObject::connect(link, &QPushButton::clicked, sheet, [sheet, openLibrary] {
        sheet->reject();
        openLibrary();
      });
      sheet->addWidget(link);
    }
  }
  auto body = sheet->addToggle(QObject::tr("Provide request/response body"), QStringLiteral("requiresBody"),
                               form.requiresBody(), [&form](bool on) { form.setRequiresBody(on); });
  auto update = [&form, pattern, body] {
    if (pattern.edit->text() != form.pattern()) pattern.edit->setText(form.pattern());
    pattern.label->setText(form.patternPlaceholder());
    pattern.edit->setPlaceholderText(form.patternPlaceholder());
    body.row->setVisible(form.showsBodySwitch());
  };
  sheet->finish(form, update);
  return sheet;
}

// -- list pages -----------------------------------------------------------------

namespace {

// Presents the add sheet `make` builds over a fresh `Form(args...)`; true
// when something was added.
template <typename Form, typename... Args>
std::function<bool()> addWithSheet(FormSheet* (*make)(Form&, QWidget*), Args... args) {
  return [make, args...] {
    Form form(args...);
    std::unique_ptr<FormSheet> sheet(make(form, nullptr));
    return sheet->exec() == QDialog::Accepted;
  };
}

// The hooks of a section kept in order: one row `look` gives per entry, and
// removing and moving by position.
template <typename T, typename Look>
void orderedHooks(SectionListPage::Hooks& hooks, SectionBinding<std::vector<T>> list, Look look) {
  hooks.rows = [list, look] {
    std::vector<ListRowLook> rows;
    for (const auto& entry : list.get()) rows.push_back(look(entry));
    return rows;
  };
  hooks.remove = [list](int position) { removeFrom(list, {position}); };
  hooks.move = [list](int from, int to) { moveIn(list, {from}, to); };
}

// The page of a section kept in order under `title`: its ordered hooks over
// `list`, and the add sheet `make` builds over a fresh `Form(list, args...)`.
template <typename T, typename Look, typename Form, typename... Args>
QWidget* orderedPage(const QString& title, SectionBinding<std::vector<T>> list, Look look,
                     FormSheet* (*make)(Form&, QWidget*), QWidget* parent, Args... args) {
  SectionListPage::Hooks hooks;
  hooks.title = title;
  orderedHooks(hooks, list, look);
  hooks.add = addWithSheet(make, list, args...);
  return new SectionListPage(std::move(hooks), parent);
}

}  // namespace

QWidget* makeHostsEditorPage(SectionBinding<HostMap> hosts, QWidget* parent) {
  SectionListPage::Hooks hooks;
  hooks.title = QObject::tr("Hosts");
  hooks.rows = [hosts] {
    std::vector<ListRowLook> rows;
    for (const auto& row : hostRows(hosts.get())) rows.push_back({row.host, row.address, {}, std::nullopt});
    return rows;
  };
  hooks.add = addWithSheet(makeHostSheet, hosts);
  hooks.remove = [hosts](int position) {
    const auto rows = hostRows(hosts.get());
    if (position >= 0 && position < static_cast<int>(rows.size())) {
      removeHost(hosts, rows[static_cast<std::size_t>(position)].host);
    }
  };
  return new SectionListPage(std::move(hooks), parent);
}

QWidget* makeURLRewriteEditorPage(SectionBinding<std::vector<URLRewrite>> rewrites, QWidget* parent) {
  const auto look = [](const URLRewrite& r) -> ListRowLook {
    return {QString::fromStdString(r.pattern), QString::fromStdString(r.replacement),
            {{urlRewriteBadge(r.type), palette::brandBlue()}}, std::nullopt};
  };
  return orderedPage(QObject::tr("URL Rewrite"), rewrites, look, makeURLRewriteSheet, parent);
}

QWidget* makeHeaderRewriteEditorPage(SectionBinding<std::vector<HeaderRewrite>> rewrites, QWidget* parent) {
  const auto look = [](const HeaderRewrite& r) -> ListRowLook {
    return {QString::fromStdString(r.urlPattern), headerRewriteSummary(r),
            {{directionBadge(r.direction), palette::brandViolet()},
             {keyword(rawValue(r.behavior)), palette::brandBlue()}},
            std::nullopt};
  };
  return orderedPage(QObject::tr("Header Rewrite"), rewrites, look, makeHeaderRewriteSheet, parent);
}

QWidget* makeBodyRewriteEditorPage(SectionBinding<std::vector<BodyRewrite>> rewrites, QWidget* parent) {
  const auto look = [](const BodyRewrite& r) -> ListRowLook {
    return {QString::fromStdString(r.urlPattern), bodyRewriteSummary(r),
            {{directionBadge(r.direction), palette::brandViolet()}}, std::nullopt};
  };
  return orderedPage(QObject::tr("Body Rewrite"), rewrites, look, makeBodyRewriteSheet, parent);
}

QWidget* makeMapLocalEditorPage(SectionBinding<std::vector<MapLocal>> rules,
                                std::optional<std::filesystem::path> folder, QWidget* parent) {
  const auto look = [](const MapLocal& r) -> ListRowLook {
    return {QString::fromStdString(r.urlPattern), QString::fromStdString(r.file),
            {{QString::number(static_cast<qlonglong>(r.statusCode)), palette::success()}}, std::nullopt};
  };
  return orderedPage(QObject::tr("Map Local"), rules, look, makeMapLocalSheet, parent, folder);
}

QWidget* makeFilterEditorPage(SectionBinding<std::vector<Filter>> filters, ScriptLister scripts, QWidget* parent,
                              std::function<void()> openLibrary) {
  SectionListPage::Hooks hooks;
  if (openLibrary) {
    hooks.linkText = QObject::tr("Script Library");
    hooks.openLink = std::move(openLibrary);
  }
  hooks.title = QObject::tr("Scripts");
  hooks.emptyText = QObject::tr("No scripts configured.");
  hooks.footer = QObject::tr("Author or import JavaScript for HTTP request and response rewriting in the script "
                             "library. Scripts run on decrypted HTTPS traffic.");
  orderedHooks(hooks, filters, [](const Filter& f) -> ListRowLook {
    return {f.pattern.empty() ? QObject::tr("(no pattern)") : QString::fromStdString(f.pattern),
            QString::fromStdString(f.scriptPath),
            {{QString::fromStdString(f.type), palette::warning()}},
            f.enabled};
  });
  hooks.add = [filters, scripts, library = hooks.openLink] {
    FilterFormModel form(filters, scripts);
    std::unique_ptr<FormSheet> sheet(makeFilterSheet(form, nullptr, library));
    return sheet->exec() == QDialog::Accepted;
  };
  hooks.setEnabled = [filters](int position, bool on) { setFilterEnabled(filters, position, on); };
  return new SectionListPage(std::move(hooks), parent);
}

// -- general settings -----------------------------------------------------------

GeneralSettingsPage::GeneralSettingsPage(GeneralSettingsModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("generalSettings"));
  column_ = scrolledColumn(this);
  connect(&model_, &GeneralSettingsModel::shapeChanged, this, &GeneralSettingsPage::rebuild, Qt::QueuedConnection);
  rebuild();
}

void GeneralSettingsPage::rebuild() {
  using S = GeneralSettingsModel::Switch;
  using L = GeneralSettingsModel::List;
  const ColourScheme scheme = currentScheme();
  clearLayout(column_);
  column_->addWidget(plainLabel(tr("General"), TextStyle::title, palette::textPrimary(scheme)));
  column_->addWidget(plainLabel(tr("Network"), TextStyle::captionBold, palette::textSecondary(scheme)));
  auto* network = new QWidget;
  auto* networkColumn = bareColumn(network);
  struct SwitchLook {
    S which;
    const char* title;
    const char* help;
  };
  const SwitchLook switches[] = {
      {S::bypassSystem, "Bypass System Proxy", nullptr},
      {S::ipv6, "IPv6",
       "Enables IPv6 DNS resolution and routing. Turn this off if your network doesn't support IPv6 or if you "
       "experience connectivity issues. Most users can leave this off."},
      {S::udpRelay, "UDP Relay",
       "Forwards UDP traffic (used by games, video calls, and DNS) through the proxy tunnel. Without this, UDP "
       "packets go direct. Enable if you need full traffic coverage through your proxy."},
      {S::icmpAutoReply, "ICMP Auto Reply",
       "Automatically responds to ping (ICMP) requests locally instead of forwarding them. This prevents ping "
       "timeouts when connected to the VPN. Recommended to keep enabled."},
  };
  for (const auto& s : switches) {
    auto* line = new QHBoxLayout;
    auto* toggle = new QCheckBox(tr(s.title));
    toggle->setObjectName(QString::fromLatin1(s.title));
    toggle->setChecked(model_.isOn(s.which));
    const S which = s.which;
    connect(toggle, &QCheckBox::toggled, this, [this, which](bool on) { model_.setOn(which, on); });
    line->addWidget(toggle, 1);
    if (s.help) line->addWidget(new HelpButton(QString::fromLatin1(s.title), tr(s.help)));
    networkColumn->addLayout(line);
  }
  column_->addWidget(new Card(network, false));
  for (L list : {L::dnsServer, L::fallbackDnsServer, L::skipProxy, L::alwaysRealIP}) {
    const auto look = GeneralSettingsModel::look(list);
    auto* header = new QHBoxLayout;
    header->addWidget(plainLabel(look.section, TextStyle::captionBold, palette::textSecondary(scheme)), 1);
    if (list == L::alwaysRealIP) {
      header->addWidget(new HelpButton(
          tr("Always Real IP (Fake-IP Bypass)"),
          tr("When using Fake-IP mode, DNS queries return fake addresses to speed up routing decisions. Domains "
             "listed here will always resolve to their real IP addresses instead. Add domains for services that "
             "break with fake IPs (e.g., Apple services, banking apps, LAN devices).")));
    }
    column_->addLayout(header);
    auto* box = new QWidget;
    auto* boxColumn = bareColumn(box);
    const auto& entries = model_.entries(list);
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
      auto* line = new QHBoxLayout;
      auto* edit = new QLineEdit(QString::fromStdString(entries[static_cast<std::size_t>(i)]));
      edit->setObjectName(QStringLiteral("entry.%1.%2").arg(int(list)).arg(i));
      edit->setPlaceholderText(look.placeholder);
      connect(edit, &QLineEdit::textEdited, this, [this, list, i](const QString& v) { model_.setEntry(list, i, v); });
      line->addWidget(edit, 1);
      auto* remove = iconButton(QStringLiteral("trash"), tr("Delete"), palette::danger(), box);
      connect(remove, &QToolButton::clicked, this, [this, list, i] { model_.remove(list, {i}); });
      line->addWidget(remove);
      boxColumn->addLayout(line);
    }
    auto* add = new QPushButton(symbolIcon(QStringLiteral("plus.circle"), palette::accent(scheme), 16), look.addTitle);
    add->setObjectName(QStringLiteral("add.%1").arg(int(list)));
    add->setFlat(true);
    connect(add, &QPushButton::clicked, this, [this, list] { model_.add(list); });
    boxColumn->addWidget(add, 0, Qt::AlignLeft);
    column_->addWidget(new Card(box, false));
  }
  column_->addWidget(plainLabel(tr("Testing"), TextStyle::captionBold, palette::textSecondary(scheme)));
  auto* url = new QLineEdit(QString::fromStdString(model_.settings().proxyTestUrl));
  url->setObjectName(QStringLiteral("proxyTestUrl"));
  url->setPlaceholderText(tr("Proxy Test URL"));
  connect(url, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setProxyTestURL(v); });
  column_->addWidget(new Card(url, false));
  column_->addStretch(1);
}

QWidget* makeGeneralSettingsPage(SectionBinding<GeneralSettings> settings, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = bareColumn(page);
  auto* model = new GeneralSettingsModel(std::move(settings), page);
  layout->addWidget(new GeneralSettingsPage(*model, page));
  return page;
}

// -- curated rule files ---------------------------------------------------------

CuratedRulesPage::CuratedRulesPage(std::function<void(const QString&, const QString&)> onSelect, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("curatedRules"));
  setWindowTitle(tr("Curated Rules"));
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this);
  column->addWidget(plainLabel(tr("Curated Rules"), TextStyle::title, palette::textPrimary(scheme)));
  auto* list = new QWidget;
  auto* listColumn = bareColumn(list);
  int index = 0;
  for (const CuratedRule& rule : curatedRules()) {
    if (rule.url.isEmpty()) continue;
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setObjectName(QStringLiteral("curated.%1").arg(index++));
    button->setAccessibleName(rule.name);
    button->setMinimumHeight(64);
    auto* texts = new QVBoxLayout(button);
    texts->setContentsMargins(4, 4, 4, 4);
    texts->setSpacing(4);
    texts->addWidget(plainLabel(rule.name, TextStyle::headline, palette::textPrimary(scheme)));
    texts->addWidget(
        plainLabel(rule.description, TextStyle::caption, palette::textSecondary(scheme)));
    texts->addWidget(plainLabel(tr("by %1").arg(rule.author), TextStyle::caption, palette::textSecondary(scheme)));
    connect(button, &QPushButton::clicked, this, [this, onSelect, rule] {
      onSelect(rule.name, rule.url);
      close();
    });
    listColumn->addWidget(button);
  }
  if (index == 0) {
    listColumn->addWidget(secondaryText(tr("No curated rule files are set up on this installation."), list));
  }
  column->addWidget(new Card(list, false));
  column->addWidget(secondaryText(tr("These rulesets are maintained by their authors, not by Vindle Proxy, and are "
                                     "downloaded when you import them. For rules that work instantly with no "
                                     "download, use the Rule Store."),
                                  this));
  column->addStretch(1);
}

}  // namespace vindle::app
