#pragma once

// The protocol picker without widgets: the protocols a user may choose,
// in sections by how mature their support is. Which maturity levels show,
// and in which order, is the caller's choice; a level shows only when at
// least one selectable protocol has it. Choosing a row writes it and leaves
// the picker (also when it was already chosen).

#include <QObject>
#include <QString>

#include <vector>

#include "model/proxy_protocol.h"

namespace vindle::app {

class ProtocolPickerModel final : public QObject {
  Q_OBJECT
 public:
  ProtocolPickerModel(ProxyProtocol selected, std::vector<ProtocolMaturity> visibleMaturities,
                      QObject* parent = nullptr);

  // The levels the server editor offers: stable, beta, experimental.
  static const std::vector<ProtocolMaturity>& editorMaturities();

  struct Row {
    ProxyProtocol protocol;
    QString text;  // the protocol's stored name, not translated
    bool checked;
  };
  struct Section {
    ProtocolMaturity maturity;
    QString title;
    QString footer;  // may be empty
    std::vector<Row> rows;
  };
  std::vector<Section> sections() const;
  ProxyProtocol selected() const { return selected_; }
  void select(ProxyProtocol protocol);

  static QString sectionTitle(ProtocolMaturity maturity);
  // The description of the level's first protocol; empty when no protocol
  // has that level.
  static QString sectionFooter(ProtocolMaturity maturity);

 signals:
  void selectedChanged(ProxyProtocol protocol);
  void dismissRequested();

 private:
  ProxyProtocol selected_;
  std::vector<ProtocolMaturity> visible_;
};

}  // namespace vindle::app
