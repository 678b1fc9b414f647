#pragma once

// Design tokens of the interface (brand colours per scheme), the Fusion
// palettes they make, and symbol icons from the desktop's icon theme with a
// small fallback the application draws itself.

#include <QColor>
#include <QIcon>
#include <QString>

#include "app_models/shell/status_footer_model.h"
#include "app_models/settings/theme_manager.h"

class QApplication;

namespace vindle::app {

QColor tokenColour(ColourToken token, ColourScheme scheme);
QColor textPrimary(ColourScheme scheme);

// WCAG's contrast ratio of two colours (1 to 21); text wants 4.5, large
// text and indicators 3.
double contrastRatio(const QColor& a, const QColor& b);
// White or near-black, whichever reads better on `background`.
QColor readableOn(const QColor& background);

// Puts the program's style (Fusion, with indicators that read in both
// schemes: app_style.h) with the scheme's palette on the application.
void applyScheme(QApplication& application, ColourScheme scheme);
ColourScheme currentScheme();

// The desktop's preferred scheme (the settings portal's colour-scheme), light
// when it states none.
ColourScheme desktopScheme();
// Whether the desktop asks for animations to be left out.
bool desktopReducesMotion();

// Uses the desktop's icon theme, or Adwaita where the platform names none
// (offscreen, bare X sessions).
void initialiseIcons();

// A symbol name of the design ("bolt.circle.fill") as an icon in `colour`:
// the program's shipped symbol, else the icon theme's, else a drawn disc.
QIcon symbolIcon(const QString& symbol, const QColor& colour, int size = 32);
// Whether the program ships the symbol (a ".fill" one: its glyph).
bool isShippedSymbol(const QString& symbol);
void ensureSymbolResources();

// The program's icon: the installed "vindleproxy" of the icon theme, else
// the shipped one.
QIcon applicationIcon();
// The tray's icon for the connection's state, by its name in the icon theme
// ("vindleproxy-connected", "vindleproxy-disconnected": status-notifier
// hosts draw it from their own theme), else the shipped picture.
QIcon trayStatusIcon(bool connected);

}  // namespace vindle::app
