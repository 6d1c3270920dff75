#include "form_scaling.hpp"

#include <cstdio>

#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace klangor::app {

namespace {

int screenResolution = 0;

// Marks a tool bar whose icons and font are already scaled, so a second
// pass over the same form leaves it alone.
constexpr char ToolBarScaledMark[] = "klangorToolBarScaled";

// `value` times numerator / denominator, rounded half away from zero the way
// the positions of a form have always been rounded.
int mulDiv(int value, int numerator, int denominator) {
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

QString panelName(const QWidget* toolBar) {
    return QStringLiteral("PanelFor") + toolBar->objectName();
}

// The widgets directly below `control` that live inside it; popups and other
// windows parented to it keep their own geometry.
std::vector<QWidget*> childControls(const QWidget* control) {
    std::vector<QWidget*> controls;
    for (QObject* child : control->children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow())
            controls.push_back(widget);
    return controls;
}

// A widget whose place its parent's layout decides: setting its geometry
// would last only until the next layout run.
bool placedByLayout(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    const QLayout* layout = parent ? parent->layout() : nullptr;
    return layout && (layout->indexOf(widget) >= 0 || layout->menuBar() == widget);
}

// A main window's tool bars sit in its tool-bar areas, which the main
// window arranges itself; they get no panel.
bool inToolBarArea(const QToolBar* toolBar) {
    return qobject_cast<const QMainWindow*>(toolBar->parentWidget()) != nullptr;
}

bool scaledMark(const QWidget* toolBar) {
    return toolBar->property(ToolBarScaledMark).toBool();
}

QFont scaledFont(QFont font, int numerator, int denominator) {
    if (font.pixelSize() > 0)
        font.setPixelSize(std::max(1, mulDiv(font.pixelSize(), numerator, denominator)));
    else if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * numerator / denominator);
    return font;
}

// A size limit of a widget; the "no limit" value stays unlimited.
int scaledLimit(int value, int resolution) {
    return value >= QWIDGETSIZE_MAX ? value : ScaledToResolution(value, resolution);
}

void scaleLimits(QWidget* widget, int resolution) {
    const QSize minimum = widget->minimumSize();
    const QSize maximum = widget->maximumSize();
    const QSize newMinimum(scaledLimit(minimum.width(), resolution),
                           scaledLimit(minimum.height(), resolution));
    const QSize newMaximum(scaledLimit(maximum.width(), resolution),
                           scaledLimit(maximum.height(), resolution));
    // Growing, the maximum goes first and shrinking the minimum, so the
    // two never cross on the way (a fixed size stays fixed throughout).
    if (resolution > DesignResolution) {
        widget->setMaximumSize(newMaximum);
        widget->setMinimumSize(newMinimum);
    } else {
        widget->setMinimumSize(newMinimum);
        widget->setMaximumSize(newMaximum);
    }
}

// Both edges are scaled, not the left edge and the width, so that controls
// that touched at 96 dots per inch still touch.
QRect scaledGeometry(const QRect& r, int resolution) {
    const int left = ScaledToResolution(r.x(), resolution);
    const int top = ScaledToResolution(r.y(), resolution);
    const int right = ScaledToResolution(r.x() + r.width(), resolution);
    const int bottom = ScaledToResolution(r.y() + r.height(), resolution);
    return {left, top, right - left, bottom - top};
}

// Every control below `control`, parents before their children, with the
// positions, sizes, limits and fonts of the 96-dots-per-inch design.
void scaleControls(QWidget* control, int resolution) {
    for (QWidget* widget : childControls(control)) {
        const bool toolBar = qobject_cast<QToolBar*>(widget) && scaledMark(widget);
        // The tool-bar pass scaled these fonts already, and a tool bar's
        // size follows its buttons once its panel is fitted.
        if (!toolBar) {
            // Only a size this widget chose itself is scaled; an inherited
            // one follows its parent's, which is scaled already.
            if (widget->testAttribute(Qt::WA_SetFont) &&
                (widget->font().resolveMask() & QFont::SizeResolved))
                widget->setFont(scaledFont(widget->font(), resolution, DesignResolution));
            const QRect geometry = widget->geometry();
            scaleLimits(widget, resolution);
            if (!placedByLayout(widget)) widget->setGeometry(scaledGeometry(geometry, resolution));
        }
        scaleControls(widget, resolution);
    }
}

// The form itself: its font always (the design assumes it), then its size.
// A form arranged by a layout (a main window with its menu bar) takes the
// size the layout asks for afterwards, since a menu bar's height follows
// its font rather than the factor.
void scaleWholeForm(QWidget* form, int resolution) {
    form->setFont(scaledFont(form->font(), resolution, DesignResolution));
    const bool fixed = form->minimumSize() == form->maximumSize();
    const QSize size = form->size();
    scaleControls(form, resolution);
    if (form->layout() && fixed) {
        form->layout()->invalidate();
        form->setFixedSize(form->sizeHint());
        return;
    }
    scaleLimits(form, resolution);
    form->resize(ScaledToResolution(size.width(), resolution),
                 ScaledToResolution(size.height(), resolution));
}

// Distance of `point` from `area`, 0 inside it.
int distance(const QRect& area, const QPoint& point) {
    const int dx = std::max({area.left() - point.x(), 0, point.x() - area.right()});
    const int dy = std::max({area.top() - point.y(), 0, point.y() - area.bottom()});
    return static_cast<int>(std::hypot(dx, dy));
}

// The monitor nearest to the mouse pointer; the form's own or the primary
// one when the pointer's position says nothing.
QScreen* screenUnderPointer(const QWidget* form) {
    const QPoint pointer = QCursor::pos();
    QScreen* nearest = QGuiApplication::screenAt(pointer);
    if (!nearest) {
        int best = std::numeric_limits<int>::max();
        for (QScreen* screen : QGuiApplication::screens()) {
            const int d = distance(screen->geometry(), pointer);
            if (d < best) {
                best = d;
                nearest = screen;
            }
        }
    }
    if (!nearest && form) nearest = form->screen();
    if (!nearest) nearest = QGuiApplication::primaryScreen();
    return nearest;
}

// The window's size with its frame, as far as the window system has told
// us the frame; before the first showing that is the client size.
QSize outerSize(const QWidget* form) {
    return form->isWindow() ? form->frameGeometry().size() : form->size();
}

void centreOnScreen(QWidget* form, const QScreen* screen) {
    if (!form->isWindow() || !screen) return;
    const QRect area = screen->availableGeometry();
    const QSize outer = outerSize(form);
    form->move(area.x() + (area.width() - outer.width()) / 2,
               area.y() + (area.height() - outer.height()) / 2);
}

// One tool bar of ScaleToolBars: icons and font scaled, and moved into a
// panel of its own that takes its place.
void scaleToolBar(QToolBar* toolBar, int numerator, int denominator) {
    toolBar->adjustSize();
    const QSize icons = toolBar->iconSize();
    toolBar->setIconSize({mulDiv(icons.width(), numerator, denominator),
                          mulDiv(icons.height(), numerator, denominator)});
    toolBar->adjustSize();
    if (!inToolBarArea(toolBar)) {
        QWidget* parent = toolBar->parentWidget();
        const bool hidden = toolBar->isHidden();
        auto* panel = new QFrame(parent);
        panel->setObjectName(panelName(toolBar));
        panel->setFrameShape(QFrame::NoFrame);
        panel->setGeometry(toolBar->geometry());
        panel->setSizePolicy(toolBar->sizePolicy());
        panel->stackUnder(toolBar); // the tool bar's place among its siblings
        if (QLayout* layout = parent->layout(); layout && layout->indexOf(toolBar) >= 0)
            delete layout->replaceWidget(toolBar, panel);
        toolBar->setParent(panel);
        toolBar->move(0, 0);
        // A new child of a visible parent and a re-parented widget are
        // hidden until shown; both keep the tool bar's visibility.
        panel->setVisible(!hidden);
        toolBar->setVisible(!hidden);
    }
    toolBar->setFont(scaledFont(toolBar->font(), numerator, denominator));
    toolBar->setProperty(ToolBarScaledMark, true);
    toolBar->adjustSize();
}

} // namespace

int ScreenResolution() {
    return screenResolution;
}

void SetScreenResolution(int dotsPerInch) {
    screenResolution = dotsPerInch;
}

int PrimaryScreenResolution() {
    return ResolutionOf(QGuiApplication::primaryScreen());
}

int ResolutionOf(const QScreen* screen) {
    if (!screen) return DesignResolution;
    qreal dpi = std::min(screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
    if (dpi <= 0) dpi = std::min(screen->physicalDotsPerInchX(), screen->physicalDotsPerInchY());
    return dpi > 0 ? static_cast<int>(std::lround(dpi)) : DesignResolution;
}

int ScaledToResolution(int value, int resolution) {
    return mulDiv(value, resolution, DesignResolution);
}

int FitResolution(QSize formSize, QRect monitor, int resolution) {
    const int width = formSize.width();
    const int height = formSize.height();
    const int room = monitor.height() - TaskBarAllowance;
    if (width <= 0 || height <= 0) return resolution;
    // In whole numbers, so that a form that fits exactly is not shrunk by
    // a rounding error.
    const long long widthFits = static_cast<long long>(monitor.width()) * DesignResolution;
    const long long heightFits = static_cast<long long>(room) * DesignResolution;
    if (widthFits >= static_cast<long long>(width) * resolution &&
        heightFits >= static_cast<long long>(height) * resolution)
        return resolution;
    const long long fit = std::min(widthFits / width, heightFits / height);
    return static_cast<int>(std::max(1LL, fit)); // a monitor too small still gets a form
}

int FitResolution(QWidget* form, int resolution) {
    const QScreen* screen = screenUnderPointer(form);
    if (!screen) return resolution;
    return FitResolution(outerSize(form), screen->geometry(), resolution);
}

int ScaleForm(QWidget* form, int resolution) {
    // 0 is "not determined yet" (no main() ran, as in the tests): the forms
    // stay as designed.
    if (resolution == DesignResolution || resolution <= 0) return DesignResolution;
    const int used = FitResolution(form, resolution);
    PrepareToolBars(form);
    ScaleToolBars(form, used, DesignResolution);
    scaleWholeForm(form, used);
    // A panel too small for its tool bar clips it; the form is still usable.
    if (const QString error = FitToolBarPanels(form); !error.isEmpty())
        std::fprintf(stderr, "klangor: %s\n", qPrintable(error));
    centreOnScreen(form, screenUnderPointer(form));
    return used;
}

void PrepareToolBars(QWidget* control) {
    for (QWidget* widget : childControls(control)) {
        if (auto* toolBar = qobject_cast<QToolBar*>(widget)) toolBar->adjustSize();
        if (!widget->children().isEmpty()) PrepareToolBars(widget);
    }
}

void ScaleToolBars(QWidget* control, int numerator, int denominator) {
    // Taken before the pass: the panels it adds are not visited again.
    const std::vector<QWidget*> controls = childControls(control);
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        QWidget* widget = *it;
        auto* toolBar = qobject_cast<QToolBar*>(widget);
        if (toolBar && !scaledMark(toolBar)) {
            scaleToolBar(toolBar, numerator, denominator);
        }
        if (!widget->children().isEmpty()) ScaleToolBars(widget, numerator, denominator);
    }
}

QString FitToolBarPanels(QWidget* control) {
    for (QWidget* widget : childControls(control)) {
        auto* toolBar = qobject_cast<QToolBar*>(widget);
        auto* panel = toolBar ? qobject_cast<QFrame*>(toolBar->parentWidget()) : nullptr;
        if (panel && panel->objectName() == panelName(toolBar)) {
            toolBar->adjustSize();
            const QSize wanted = toolBar->size() + QSize(2, 2);
            panel->resize(wanted);
            if (panel->size() != wanted)
                return QStringLiteral("Error: ") + toolBar->objectName() + QStringLiteral(" -> ") +
                       panel->objectName();
        }
        if (!widget->children().isEmpty())
            if (QString error = FitToolBarPanels(widget); !error.isEmpty()) return error;
    }
    return {};
}

} // namespace klangor::app
