#pragma once

// The gallery's picture of one page: shown at `size`, drawn, hidden again,
// saved as <out>/<name>.png; counts it in *rendered. False (and a line on
// standard error) when the file cannot be written.

#include <QDir>
#include <QSize>
#include <QString>

class QWidget;

namespace vindle::app {

bool writePagePicture(QWidget& page, QSize size, const QDir& out, const QString& name, int* rendered);

// The same for a widget as it stands (shown or not, at its own size), once
// its layout is settled and queued rebuilds have run.
bool writeWidgetPicture(QWidget& widget, const QDir& out, const QString& name, int* rendered);

// The dialog named `objectName` that `page` has just opened, drawn as it
// stands and closed again. True when it was written, or when none is open.
bool writeOpenDialog(QWidget& page, const QString& objectName, const QDir& out, const QString& name, int* rendered);

// The alert named `objectName` that `page` has just opened, drawn at least
// `minimum` and closed again. False (and a line on standard error) when none
// is open: a failure text the page should have shown is missing.
bool writeOpenAlert(QWidget& page, const QString& objectName, const QDir& out, const QString& name, int* rendered,
                    QSize minimum = QSize(460, 0));

// The folder `--out DIR` names among the program's arguments; empty, after
// the usage line on standard error, when there is none.
QString outputFolderArgument(const char* program);

}  // namespace vindle::app
