#pragma once

// The question a quit puts while the tunnel is up (see QuitGuard): a box over
// the window with Disconnect and Quit (the default), Keep Tunnel and Quit,
// and Cancel (Escape); the answer goes back to the guard.

class QWidget;

namespace vindle::app {

class QuitGuard;

// From now on each question `guard` asks is put over `window` (shown first
// when it was hidden: a quit from the tray).
void putQuitQuestions(QuitGuard& guard, QWidget& window);

}  // namespace vindle::app
