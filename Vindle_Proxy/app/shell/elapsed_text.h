#pragma once

#include <QDateTime>
#include <QString>

namespace vindle::app {

// "just now", "3 minutes ago", "1 day ago": how long ago `then` was.
QString elapsedText(const QDateTime& then);

}  // namespace vindle::app
