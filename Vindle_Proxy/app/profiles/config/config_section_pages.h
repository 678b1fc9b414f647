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

#include "app/profiles/config/curated_rules_page.h"
#include "app/profiles/config/form_sheet.h"
#include "app/profiles/config/general_settings_page.h"
#include "app/profiles/config/section_list_page.h"
#include "app_models/profiles/config_section_models.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {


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

QWidget* makeGeneralSettingsPage(SectionBinding<GeneralSettings> settings, QWidget* parent);

}  // namespace vindle::app
