#pragma once

// Pieces the profile screens share: the subscription usage card with its
// ring, the flow layout of the report's group pills, and small text helpers.

#include <QLabel>
#include <QScrollArea>
#include <QLayout>
#include <QWidget>

#include <optional>
#include <vector>

#include "app/profiles/flow_layout.h"
#include "app/profiles/usage_ring.h"
#include "app_models/profiles/profile_service.h"
#include "app/shell/design_tokens.h"

namespace vindle::app {

// "Subscription": the ring, the used and total bytes, and the expiry.
QWidget* makeSubscriptionUsageCard(const TrafficQuota& traffic, QWidget* parent);

class ChoiceCard;

QLabel* sectionHeader(const QString& text, QWidget* parent);
// A row that acts or leads on: symbol, title and subtitle, named `name`.
ChoiceCard* actionRow(const QString& symbol, const QString& title, const QString& subtitle, const QString& name,
                      QWidget* parent);
QLabel* textLabel(const QString& text, TextStyle style, std::optional<QColor> colour, QWidget* parent);
// Shows where an exported profile file was written.
void showExportedFile(const QString& path, QWidget* parent);

}  // namespace vindle::app
