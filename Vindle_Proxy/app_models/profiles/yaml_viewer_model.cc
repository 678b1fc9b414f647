#include "app_models/profiles/yaml_viewer_model.h"

#include "app_models/shell/assign_changed.h"

#include <QPointer>

namespace vindle::app {

namespace {

bool isNewline(char16_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

YamlViewerModel::YamlViewerModel(QUuid profileID, QString title, std::optional<int> highlightLine,
                                 ProfileService& service, ToastCenter& toasts, QObject* parent)
    : QObject(parent),
      profileID_(profileID),
      title_(std::move(title)),
      highlightLine_(highlightLine),
      service_(service),
      toasts_(toasts) {}

std::vector<YamlViewerModel::Line> YamlViewerModel::numberedLines(const QString& text) {
  std::vector<Line> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isNewline(text[i].unicode())) continue;
    lines.emplace_back(int(lines.size()) + 1, text.mid(start, i - start));
    start = i + 1;
  }
  lines.emplace_back(int(lines.size()) + 1, text.mid(start));
  return lines;
}

std::vector<YamlViewerModel::Line> YamlViewerModel::visibleLines(const QString& text, const QString& search) {
  auto lines = numberedLines(text);
  if (search.isEmpty()) return lines;
  std::vector<Line> hits;
  for (auto& line : lines)
    if (line.second.contains(search, Qt::CaseInsensitive)) hits.push_back(std::move(line));
  return hits;
}

QString YamlViewerModel::unrecognizedMessage() {
  return tr("This isn't valid Clash YAML. Check the indentation and quoting, then try again.");
}

void YamlViewerModel::setSearch(const QString& search) {
  search_ = search;
  emit changed();
}

void YamlViewerModel::setDraft(const QString& draft) {
  if (assignChanged(draft_, draft)) emit changed();
}

QString YamlViewerModel::readDocument() const { return service_.document(profileID_).value_or(QString()); }

void YamlViewerModel::loadText() {
  text_ = readDocument();
  emit changed();
}

QString YamlViewerModel::copyText() {
  toasts_.show(Toast(Toast::Style::success, tr("Copied YAML")));
  return text_;
}

void YamlViewerModel::beginEditing() {
  draft_ = text_.isEmpty() ? readDocument() : text_;
  saveError_.reset();
  saveFindings_.clear();
  isEditing_ = true;
  emit changed();
}

void YamlViewerModel::cancelEditing() {
  if (draft_ != text_) {
    confirmDiscard_ = true;
    emit changed();
    return;
  }
  isEditing_ = false;
  saveError_.reset();
  saveFindings_.clear();
  emit changed();
}

void YamlViewerModel::keepEditing() {
  confirmDiscard_ = false;
  emit changed();
}

void YamlViewerModel::discardEdits() {
  confirmDiscard_ = false;
  isEditing_ = false;
  saveError_.reset();
  saveFindings_.clear();
  loadText();
}

void YamlViewerModel::saveDraft() {
  if (!canSave()) return;
  isSaving_ = true;
  saveError_.reset();
  saveFindings_.clear();
  emit changed();
  QPointer<YamlViewerModel> self(this);
  service_.saveEditedDocument(profileID_, draft_, [self](std::optional<EditedSaveFailure> failure) {
    if (!self) return;
    self->isSaving_ = false;
    if (failure) {
      self->saveError_ = failure->unrecognized ? unrecognizedMessage() : failure->message;
      self->saveFindings_ = failure->findings;
      emit self->changed();
      return;
    }
    self->text_ = self->readDocument();
    self->isEditing_ = false;
    self->toasts_.show(Toast(Toast::Style::success, YamlViewerModel::tr("Config saved")));
    emit self->changed();
  });
}

}  // namespace vindle::app
