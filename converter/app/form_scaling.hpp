// Scaling of our forms to the screen resolution. The forms are laid out at
// 96 dots per inch with absolute positions and fixed sizes; Qt already
// multiplies everything by the device pixel ratio, so what is left for us is
// the font resolution a user raised beyond that. The program takes one
// resolution at start-up and scales each form by it over 96 while the form
// is created, with a smaller factor when the form would not fit on the
// monitor under the mouse pointer.
//
// Start-up and the main window:
//
//     // main(), once the QApplication exists:
//     SetScreenResolution(PrimaryScreenResolution());
//
//     // TFormMainKlangor::createControls(), after setFixedSize(sizeHint()):
//     SetScreenResolution(ScaleForm(this, ScreenResolution()));
//     statusIconSize_ = ScaledToResolution(16, ScreenResolution());
//
// A dialog calls ScaleForm(this, ScreenResolution()) at the end of its
// constructor and keeps the program-wide value as it is.
#pragma once

#include <QRect>
#include <QSize>
#include <QString>

class QScreen;
class QWidget;

namespace klangor::app {

// The resolution our forms are designed at.
inline constexpr int DesignResolution = 96;

// Room kept free at the bottom of the monitor for a task bar when checking
// whether a scaled form fits.
inline constexpr int TaskBarAllowance = 48;

// The program-wide screen resolution in dots per inch: 0 until main() sets
// it; after the main window is scaled, the resolution that window used.
int ScreenResolution();
void SetScreenResolution(int dotsPerInch);

// The resolution of `screen` as the forms should see it: the smaller of
// its logical horizontal and vertical dots per inch, rounded, or its
// physical pixels per inch when the platform reports no logical value.
// 96 on an ordinary desktop at any device pixel ratio, since Qt scales by
// that ratio itself; more only where the user asked for larger fonts than
// that covers. 96 without a screen.
int ResolutionOf(const QScreen* screen);
int PrimaryScreenResolution();

// `value` pixels designed at 96 dots per inch, at `resolution`.
int ScaledToResolution(int value, int resolution);

// The largest resolution up to `resolution` at which a form of `formSize`
// (designed at 96) fits on `monitor`, less the task-bar allowance in height.
int FitResolution(QSize formSize, QRect monitor, int resolution);

// The same for `form` on the monitor nearest to the mouse pointer, with the
// form's outer size (its frame, when the window system has told us one).
int FitResolution(QWidget* form, int resolution);

// Scales `form`, its controls, their fonts and its fixed size from 96 dots
// per inch to `resolution`, fitted to the monitor under the mouse pointer,
// and centres it there. Returns the resolution used; at 96 nothing happens.
int ScaleForm(QWidget* form, int resolution);

// The tool-bar passes ScaleForm runs over the controls below `control`.
// PrepareToolBars sizes every tool bar to its buttons. ScaleToolBars scales
// each tool bar's icon size and font by numerator/denominator, once per
// tool bar, and puts it at 0,0 into a frameless panel named "PanelFor" and
// the tool bar's name that takes the tool bar's place. FitToolBarPanels
// makes each such panel 2 pixels wider and higher than its tool bar; it
// stops at a panel that cannot take that size and returns
// "Error: <tool bar> -> <panel>" (empty when all fit).
void PrepareToolBars(QWidget* control);
void ScaleToolBars(QWidget* control, int numerator, int denominator);
QString FitToolBarPanels(QWidget* control);

} // namespace klangor::app
