#include "app/servers/ping_settings_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* caption(const QString& text, QWidget* parent) { return secondaryLabel(text, 0.9, parent); }

}  // namespace

PingSettingsPage::PingSettingsPage(Preferences& settings, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("pingSettingsPage"));
  model_ = new PingSettingsModel(settings, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::xl, spacing::l, spacing::xl, spacing::xl);
  layout->setSpacing(spacing::s);
  auto* title = new QLabel(tr("Ping"), this);
  scaleFont(title, 1.6, QFont::DemiBold);
  layout->addWidget(title);

  layout->addWidget(smallHeading(tr("Ping Method"), this));
  modes_ = new QButtonGroup(this);
  modes_->setExclusive(false);  // a stored value that names no mode marks none
  int index = 0;
  for (PingMode mode : kAllPingModes) {
    auto* button = new QRadioButton(pingModeTitle(mode), this);
    button->setObjectName(QStringLiteral("pingMode_") + rawValue(mode));
    button->setIcon(symbolIcon(pingModeSymbol(mode), palette::accent(currentScheme()), 16));
    modes_->addButton(button, index++);
    layout->addWidget(button);
  }
  QObject::connect(modes_, &QButtonGroup::idClicked, this,
                   [this](int id) { model_->setMode(kAllPingModes[static_cast<size_t>(id)]); });
  explanation_ = caption(QString(), this);
  explanation_->setObjectName(QStringLiteral("pingExplanation"));
  layout->addWidget(explanation_);

  layout->addSpacing(spacing::m);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(tr("Timeout"), this));
  row->addStretch(1);
  timeout_ = new QLabel(this);
  timeout_->setObjectName(QStringLiteral("pingTimeout"));
  row->addWidget(timeout_);
  layout->addLayout(row);
  slider_ = new QSlider(Qt::Horizontal, this);
  slider_->setObjectName(QStringLiteral("pingTimeoutSlider"));
  slider_->setRange(2, 20);  // half seconds
  QObject::connect(slider_, &QSlider::valueChanged, this, [this](int halves) { model_->setTimeout(halves / 2.0); });
  layout->addWidget(slider_);
  layout->addWidget(caption(tr("How long to wait for a reply before marking a server unreachable. Raise this if "
                               "you're on a slow or distant connection; lower it to scan a long server list faster."),
                            this));

  layout->addSpacing(spacing::m);
  autoOnLaunch_ = new QCheckBox(tr("Ping on Launch"), this);
  autoOnLaunch_->setObjectName(QStringLiteral("pingOnLaunch"));
  autoOnLaunch_->setIcon(symbolIcon(QStringLiteral("bolt.horizontal.circle"), palette::accent(currentScheme()), 16));
  QObject::connect(autoOnLaunch_, &QCheckBox::toggled, model_, &PingSettingsModel::setAutoOnLaunch);
  layout->addWidget(autoOnLaunch_);
  layout->addWidget(caption(tr("Measure every server automatically when the Servers list opens, so latencies are "
                               "ready before you pick one. Leave this off to save work on long server lists."),
                            this));
  layout->addStretch(1);
  QObject::connect(model_, &PingSettingsModel::changed, this, &PingSettingsPage::onChanged);
  onChanged();
}

void PingSettingsPage::onChanged() {
  auto selected = model_->selectedMode();
  for (size_t i = 0; i < kAllPingModes.size(); ++i) {
    modes_->button(static_cast<int>(i))->setChecked(selected == kAllPingModes[i]);
  }
  explanation_->setText(model_->footer());
  timeout_->setText(PingSettingsModel::timeoutText(model_->timeout()));
  QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(model_->timeout() * 2));
  QSignalBlocker quietToggle(autoOnLaunch_);
  autoOnLaunch_->setChecked(model_->autoOnLaunch());
}

}  // namespace vindle::app
