#include "app/profiles/config/config_section_pages.h"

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

#include "app/profiles/config/config_editor_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QString keyword(std::string_view raw) { return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())); }

}  // namespace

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

QWidget* makeGeneralSettingsPage(SectionBinding<GeneralSettings> settings, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* layout = bareColumn(page);
  auto* model = new GeneralSettingsModel(std::move(settings), page);
  layout->addWidget(new GeneralSettingsPage(*model, page));
  return page;
}

}  // namespace vindle::app
