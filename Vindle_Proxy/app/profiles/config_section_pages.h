#pragma once

// The section editors' pages: one list page shape (rows, a "plus" that opens
// an add sheet, delete, and move where the section is ordered) for the host
// map, the URL/header/body rewrites, map-local and script rules; one sheet
// shape for their add forms; the general settings form and the curated rule
// files. The models decide; these only bind.

#include <QDialog>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "app_models/profiles/config_section_models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

struct ListRowLook {
  QString headline;
  QString summary;
  std::vector<std::pair<QString, QColor>> badges;
  std::optional<bool> enabled;  // a switch at the row's start, when set
};

class SectionListPage final : public QWidget {
  Q_OBJECT
 public:
  struct Hooks {
    QString title;
    std::function<std::vector<ListRowLook>()> rows;
    std::function<bool()> add;  // presents the add sheet; true when something was added
    std::function<void(int position)> remove;
    std::function<void(int from, int to)> move;  // none: the section has no order
    std::function<void(int position, bool on)> setEnabled;
    QString emptyText;
    QString footer;
    // A link under the footer to a screen of its own (none: no link).
    QString linkText;
    std::function<void()> openLink;
  };
  explicit SectionListPage(Hooks hooks, QWidget* parent = nullptr);
  void rebuild();

 private:
  Hooks hooks_;
  QVBoxLayout* rows_ = nullptr;
};

// An add sheet: labelled fields in one section, an optional footer, the
// reason Save is disabled, and the Cancel/Save bar.
class FormSheet final : public QDialog {
  Q_OBJECT
 public:
  struct Field {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    QLineEdit* edit = nullptr;
    QComboBox* choice = nullptr;
    QCheckBox* toggle = nullptr;
  };
  FormSheet(const QString& title, QWidget* parent = nullptr);
  Field addText(const QString& label, const QString& name, const QString& initial,
                std::function<void(const QString&)> edited);
  Field addChoice(const QString& label, const QString& name, const QStringList& items, int current,
                  std::function<void(int)> chosen);
  Field addToggle(const QString& label, const QString& name, bool on, std::function<void(bool)> toggled);
  QLabel* addNote(const QString& text);
  // A widget of the caller's among the fields, in order.
  void addWidget(QWidget* widget);
  void setFooter(const QString& text);
  // Completes the sheet over `form`: its problem shows and gates Save, and
  // `update` (which shows or hides fields) runs now and, with `refresh`, at
  // every change of the form.
  void finish(SectionFormModel& form, std::function<void()> update = {});
  void refresh();
  void setShowsProblemAtOnce(bool on) { touched_ = on; }

 private:
  QVBoxLayout* fields_ = nullptr;
  QLabel* footer_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
  std::function<std::optional<QString>()> problemOf_;
  bool touched_ = false;
};

// The add sheets, each over its form model; exec() them.
FormSheet* makeHostSheet(HostFormModel& form, QWidget* parent);
FormSheet* makeURLRewriteSheet(URLRewriteFormModel& form, QWidget* parent);
FormSheet* makeHeaderRewriteSheet(HeaderRewriteFormModel& form, QWidget* parent);
FormSheet* makeBodyRewriteSheet(BodyRewriteFormModel& form, QWidget* parent);
FormSheet* makeMapLocalSheet(MapLocalFormModel& form, QWidget* parent);
// With an empty script library the sheet says so and, given `openLibrary`,
// links to the library ("Open Script Library" closes the sheet first).
FormSheet* makeFilterSheet(FilterFormModel& form, QWidget* parent, std::function<void()> openLibrary = {});

// The list pages over a section binding.
QWidget* makeHostsEditorPage(SectionBinding<HostMap> hosts, QWidget* parent);
QWidget* makeURLRewriteEditorPage(SectionBinding<std::vector<URLRewrite>> rewrites, QWidget* parent);
QWidget* makeHeaderRewriteEditorPage(SectionBinding<std::vector<HeaderRewrite>> rewrites, QWidget* parent);
QWidget* makeBodyRewriteEditorPage(SectionBinding<std::vector<BodyRewrite>> rewrites, QWidget* parent);
QWidget* makeMapLocalEditorPage(SectionBinding<std::vector<MapLocal>> rules,
                                std::optional<std::filesystem::path> folder, QWidget* parent);
// `openLibrary`, when given, is the footer's link to the script library.
QWidget* makeFilterEditorPage(SectionBinding<std::vector<Filter>> filters, ScriptLister scripts, QWidget* parent,
                              std::function<void()> openLibrary = {});

class GeneralSettingsPage final : public QWidget {
  Q_OBJECT
 public:
  explicit GeneralSettingsPage(GeneralSettingsModel& model, QWidget* parent = nullptr);

 private:
  void rebuild();
  GeneralSettingsModel& model_;
  QVBoxLayout* column_ = nullptr;
};
QWidget* makeGeneralSettingsPage(SectionBinding<GeneralSettings> settings, QWidget* parent);

// The three curated rule files; a pick calls `onSelect` with the name and URL.
class CuratedRulesPage final : public QWidget {
  Q_OBJECT
 public:
  CuratedRulesPage(std::function<void(const QString& name, const QString& url)> onSelect, QWidget* parent = nullptr);
};

}  // namespace vindle::app
