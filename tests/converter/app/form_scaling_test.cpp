// Forms scaled from their 96-dots-per-inch design, and the window's
// pictures at device pixel ratios and in dark themes. The offscreen
// platform is given three monitors side by side: a large one (primary), a
// 1280 by 720 one and one at twice the pixel density.
#include "aac_hint_form.hpp"
#include "dialogs.hpp"
#include "form_scaling.hpp"
#include "source_display.hpp"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace klangor::app;

namespace {

// The layout that main writes into the offscreen platform's configuration file. Logical and base
// resolution are both 96 on each monitor, so Sharp differs only by its pixel ratio of 2. The x
// positions add up from the widths (2560, then 2560 + 1280 = 3840), so the monitors touch without
// a gap or an overlap.
constexpr char Monitors[] = R"({
  "screens": [
    {"name": "Large", "x": 0, "y": 0, "width": 2560, "height": 1440,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Small", "x": 2560, "y": 0, "width": 1280, "height": 720,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
    {"name": "Sharp", "x": 3840, "y": 0, "width": 1600, "height": 1200,
     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}
  ]
})";

// Null when no monitor has this name. initTestCase takes that as the sign that the platform
// doesn't have the monitors set up by main.
QScreen* screenNamed(const QString& name) {
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->name() == name) return screen;
    return nullptr;
}

// The pointer in the middle of a monitor, so that forms are fitted to it.
bool pointAt(const QString& name) {
    QScreen* screen = screenNamed(name);
    if (!screen) return false;
    QCursor::setPos(screen->geometry().center());
    // Reading the pointer back shows that the move took effect. Without it, a platform that
    // ignores setPos would only show up later as a wrong size.
    return QGuiApplication::screenAt(QCursor::pos()) == screen;
}

// The main window's shape: a menu bar over a fixed 660 by 450 client area
// of absolutely placed controls in an 11-pixel font.
struct DesignedWindow {
    // The window owns everything below it through Qt's parent links, so the other members are
    // plain pointers. Members are initialised in the order they are declared: each parent has to
    // stand above its children.
    std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
    QWidget* client = new QWidget(window.get());
    QGroupBox* group = new QGroupBox(QStringLiteral("Attributes"), client);
    QLabel* inGroup = new QLabel(QStringLiteral("Sample rate:"), group);
    QComboBox* combo = new QComboBox(client);
    QPushButton* button = new QPushButton(QStringLiteral("Convert"), client);
    QLabel* arrow = new QLabel(QStringLiteral("➟"), client);
    QLabel* pointSized = new QLabel(QStringLiteral("Ready."), client);

    DesignedWindow() {
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(11);
        // Set on the window and inherited by the controls that have no size of their own, such as
        // the label in the group. At 144 both are expected to reach 17 pixels.
        window->setFont(font);
        window->menuBar()->addMenu(QStringLiteral("File"));
        client->setFixedSize(660, 450);
        window->setCentralWidget(client);
        group->setGeometry(154, 138, 278, 166);
        inGroup->setGeometry(10, 50, 72, 18);
        combo->setGeometry(114, 8, 506, 22);
        // A fixed size sets the minimum and maximum as well as the geometry, so scaling has to
        // change all three.
        button->setFixedSize(90, 28);
        button->move(462, 414);
        arrow->setGeometry(80, 332, 24, 30);
        // Starts from the inherited font and changes only the size. From then on the label has its
        // own pixel size and no longer follows the window's.
        QFont arrowFont = arrow->font();
        arrowFont.setPixelSize(22);
        arrow->setFont(arrowFont);
        pointSized->setGeometry(286, 312, 366, 18);
        QFont pointFont = pointSized->font();
        // A size in points, for which QFont reports a pixel size of -1. Scaling therefore has to
        // treat it apart from the pixel-sized fonts: 10 points become 15 at 144.
        pointFont.setPointSizeF(10);
        pointSized->setFont(pointFont);
        // Comes last, because the hint is made up of the menu bar and the fixed client area, and
        // both have to be in place by then.
        window->setFixedSize(window->sizeHint());
    }
};

// A form with a tool bar of two buttons placed on it by position.
struct ToolBarForm {
    std::unique_ptr<QWidget> form = std::make_unique<QWidget>();
    QToolBar* bar = new QToolBar(form.get());

    ToolBarForm() {
        form->setFixedSize(400, 300);
        // The name matters: the panel made for this tool bar is looked up as "PanelFor" followed
        // by it.
        bar->setObjectName(QStringLiteral("ToolBarMain"));
        bar->setIconSize({16, 16});
        // Drawn here, so that the buttons have an icon without any file or theme. A QPixmap needs
        // a running QApplication, so this form can't be built before main has made one.
        QPixmap square(16, 16);
        square.fill(Qt::darkBlue);
        bar->addAction(QIcon(square), QStringLiteral("Open"));
        bar->addAction(QIcon(square), QStringLiteral("Save"));
        bar->move(10, 10);
    }
};

// Sets just the four roles named here; the others keep the colours of a default palette.
QPalette themed(const QColor& window, const QColor& text, const QColor& base) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Text, text);
    return palette;
}

QPalette darkPalette() {
    return themed(QColor(53, 53, 53), Qt::white, QColor(42, 42, 42));
}

QPalette lightPalette() {
    return themed(QColor(239, 239, 239), Qt::black, Qt::white);
}

// Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted. The
// weights add up to 1, so black gives 0 and white gives 1.
double luminance(const QColor& c) {
    auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The WCAG contrast ratio, the same whichever colour comes first. It runs from 1 for equal colours
// to (1 + 0.05) / (0 + 0.05) = 21 for black and white.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How well the edge of a picture stands out from `window`: walking in from
// each side along the middle row and column, the better of the first two
// pixels that are drawn at all, laid over the window colour; the worst of
// the four sides.
double edgeContrast(const QImage& picture, const QColor& window) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    // Lays a pixel over the window colour by its alpha: white at half alpha on black comes out as
    // middle grey. Contrast is measured on this mixture, since that is what appears on the screen.
    auto over = [&](QPoint p) {
        const QColor c = image.pixelColor(p);
        const double a = c.alphaF();
        return QColor::fromRgbF(static_cast<float>(a * c.redF() + (1 - a) * window.redF()),
                                static_cast<float>(a * c.greenF() + (1 - a) * window.greenF()),
                                static_cast<float>(a * c.blueF() + (1 - a) * window.blueF()));
    };
    struct Walk {
        QPoint from, step;
    };
    // Start and direction of the four walks. For a 16 by 16 picture they start at (0, 8), (15, 8),
    // (8, 0) and (8, 15).
    const Walk walks[] = {{{0, h / 2}, {1, 0}},
                          {{w - 1, h / 2}, {-1, 0}},
                          {{w / 2, 0}, {0, 1}},
                          {{w / 2, h - 1}, {0, -1}}};
    // The highest contrast there is, so that the first side measured replaces it or equals it.
    double worst = 21;
    for (const Walk& walk : walks) {
        // The lowest contrast there is. A side on which nothing is drawn keeps this 1 and so fails
        // the 3 to 1 that the test asks for.
        double best = 1;
        int seen = 0;
        // Two pixels are looked at because the outermost one may be a faint, smoothed edge. The
        // walk also ends at the far side, so an empty row can't run out of the picture.
        for (QPoint p = walk.from; image.rect().contains(p) && seen < 2; p += walk.step) {
            if (image.pixelColor(p).alpha() == 0) continue;
            best = std::max(best, contrast(over(p), window));
            ++seen;
        }
        worst = std::min(worst, best);
    }
    return worst;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase first. A slot ending
// in _data fills the table for the test of the same name, which then runs once for each row.
class FormScalingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Skipping in initTestCase skips all the tests of the class, so none of them has to cope
        // with a missing monitor.
        if (!screenNamed(QStringLiteral("Large")))
            QSKIP("needs the offscreen platform with the test's monitors");
        // No icon theme: the file pictures are our own drawings.
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName(QStringLiteral("none"));
        QIcon::setFallbackThemeName(QStringLiteral("none"));
        // Looks up a common name to make sure that it finds nothing. Otherwise the picture tests
        // would measure whatever theme this machine has.
        QVERIFY(QIcon::fromTheme(QStringLiteral("folder")).isNull());
    }

    void fitShrinksTheFactorToTheMonitor_data() {
        QTest::addColumn<QSize>("form");
        QTest::addColumn<QRect>("monitor");
        QTest::addColumn<int>("resolution");
        QTest::addColumn<int>("fitted");
        // 660 by 450 at 144 is 990 by 675, well within 1920 by 1080 less the task bar, so the
        // resolution asked for is kept.
        QTest::newRow("fits") << QSize(660, 450) << QRect(0, 0, 1920, 1080) << 144 << 144;
        // 990 by 675 plus the 48-pixel task bar is exactly 990 by 723.
        QTest::newRow("fits exactly") << QSize(660, 450) << QRect(0, 0, 990, 723) << 144 << 144;
        // One row less leaves 722 - 48 = 674 pixels, and 674 / 450 × 96 = 143.8 is cut to 143.
        // Rounded to 144 the form would be 675 high and no longer fit.
        QTest::newRow("a pixel too low") << QSize(660, 450) << QRect(0, 0, 990, 722) << 144 << 143;
        // 1280 / 700 × 96 = 175.5 and (720 - 48) / 500 × 96 = 129.02.
        QTest::newRow("too high") << QSize(700, 500) << QRect(0, 0, 1280, 720) << 192 << 129;
        // 1280 / 1000 × 96 = 122.88; the height would allow 191.
        QTest::newRow("too wide") << QSize(1000, 300) << QRect(1280, 0, 1280, 1024) << 192 << 122;
        // This monitor would allow 148 (1024 / 660 × 96), but the result isn't raised above the
        // resolution asked for.
        QTest::newRow("not scaled") << QSize(660, 450) << QRect(0, 0, 1024, 768) << 96 << 96;
    }
    void fitShrinksTheFactorToTheMonitor() {
        QFETCH(QSize, form);
        QFETCH(QRect, monitor);
        QFETCH(int, resolution);
        QFETCH(int, fitted);
        QCOMPARE(FitResolution(form, monitor, resolution), fitted);
    }

    void fitUsesTheMonitorUnderThePointer() {
        QDialog form;
        // The form is never shown, so only the pointer can decide the monitor. On Large the height
        // would allow 267, so 192 stays; on Small (720 - 48) / 500 × 96 gives 129.
        form.setFixedSize(700, 500);
        QVERIFY(pointAt(QStringLiteral("Large")));
        QCOMPARE(FitResolution(&form, 192), 192);
        QVERIFY(pointAt(QStringLiteral("Small")));
        QCOMPARE(FitResolution(&form, 192), 129);
    }

    void resolutionIsTheLogicalOneAtAnyPixelRatio() {
        QCOMPARE(PrimaryScreenResolution(), 96);
        QScreen* sharp = screenNamed(QStringLiteral("Sharp"));
        QVERIFY(sharp);
        // Makes sure that the ratio of 2 is really in force. Without it, the 96 on the next line
        // would prove nothing about dense monitors.
        QCOMPARE(sharp->devicePixelRatio(), 2.0);
        QCOMPARE(ResolutionOf(sharp), 96);
        QCOMPARE(ScaledToResolution(16, 96), 16);
        QCOMPARE(ScaledToResolution(16, 144), 24);
        QCOMPARE(ScaledToResolution(16, 129), 22); // 21.5 rounds up
    }

    void nothingChangesAt96() {
        QVERIFY(pointAt(QStringLiteral("Small")));
        DesignedWindow d;
        // Taken from the built window, because its height includes a menu bar whose height depends
        // on the style and font.
        const QSize before = d.window->size();
        const QRect group = d.group->geometry();
        QCOMPARE(ScaleForm(d.window.get(), 96), 96);
        QCOMPARE(d.client->size(), QSize(660, 450));
        QCOMPARE(d.window->size(), before);
        QCOMPARE(d.group->geometry(), group);
        QCOMPARE(d.window->font().pixelSize(), 11);
        QCOMPARE(d.arrow->font().pixelSize(), 22);
        ToolBarForm t;
        QCOMPARE(ScaleForm(t.form.get(), 96), 96);
        // At 96 no panel is put in between: the tool bar stays directly on the form.
        QCOMPARE(t.bar->parentWidget(), t.form.get());
        QCOMPARE(t.bar->iconSize(), QSize(16, 16));
    }

    void everythingGrowsByHalfAt144() {
        QVERIFY(pointAt(QStringLiteral("Large")));
        DesignedWindow d;
        QCOMPARE(ScaleForm(d.window.get(), 144), 144);
        QCOMPARE(d.client->size(), QSize(990, 675));
        QCOMPARE(d.window->minimumSize(), d.window->maximumSize()); // still fixed
        // Only the width is compared with a number, since the height also contains the menu bar.
        QCOMPARE(d.window->width(), 990);
        struct Placed {
            QWidget* widget;
            QRect designed;
        };
        // Each relative to its parent: the label keeps its place in the group.
        for (const Placed& p :
             {Placed{d.group, {154, 138, 278, 166}}, Placed{d.inGroup, {10, 50, 72, 18}},
              Placed{d.combo, {114, 8, 506, 22}}, Placed{d.button, {462, 414, 90, 28}},
              Placed{d.arrow, {80, 332, 24, 30}}}) {
            // Integer arithmetic is exact here: all the designed numbers above are even, so times
            // 3 / 2 leaves no remainder to round.
            const QRect expected(p.designed.x() * 3 / 2, p.designed.y() * 3 / 2,
                                 p.designed.width() * 3 / 2, p.designed.height() * 3 / 2);
            QCOMPARE(p.widget->geometry(), expected);
        }
        // The limits have to grow with the geometry. If they stayed at 90 by 28, they would hold
        // the button at its old size.
        QCOMPARE(d.button->minimumSize(), QSize(135, 42));
        QCOMPARE(d.button->maximumSize(), QSize(135, 42));
        // 11 × 1.5 = 16.5 pixels, rounded; the others set their own sizes.
        QCOMPARE(d.window->font().pixelSize(), 17);
        QCOMPARE(d.inGroup->font().pixelSize(), 17);
        QCOMPARE(d.arrow->font().pixelSize(), 33);
        QCOMPARE(d.pointSized->font().pointSizeF(), 15.0);
        // Centred on the monitor it was fitted to.
        const QRect area = screenNamed(QStringLiteral("Large"))->availableGeometry();
        // One pixel of tolerance on each axis, because QRect::center() rounds to a whole pixel
        // when a side has an even length.
        const QPoint off = d.window->frameGeometry().center() - area.center();
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(off.x()).arg(off.y())));
    }

    void aFormTooLargeForItsMonitorShrinksAndStaysOnIt() {
        QVERIFY(pointAt(QStringLiteral("Small")));
        QDialog form;
        form.setFixedSize(700, 500);
        auto* ok = new QPushButton(QStringLiteral("OK"), &form);
        ok->setGeometry(604, 464, 96, 36); // flush with the corner
        // ScaleForm returns the resolution it really used, here 129 in place of the 192 asked for.
        // Whatever else is scaled along with the form has to use this value.
        QCOMPARE(ScaleForm(&form, 192), 129);
        // 700 × 129 / 96 = 940.6 and 500 × 129 / 96 = 671.9.
        QCOMPARE(form.size(), QSize(941, 672));
        // bottomRight() is the last pixel inside the button, hence 941 - 1 and 672 - 1. Position
        // and size must round so that they still meet the form's rounded edge.
        QCOMPARE(ok->geometry().bottomRight(), QPoint(940, 671)); // still flush
        const QRect monitor = screenNamed(QStringLiteral("Small"))->geometry();
        QVERIFY(monitor.contains(form.frameGeometry()));
    }

    void aToolBarMovesIntoAPanelOnce() {
        QVERIFY(pointAt(QStringLiteral("Large")));
        ToolBarForm t;
        QCOMPARE(ScaleForm(t.form.get(), 144), 144);
        // Only direct children count, because the panel has to stand on the form itself, where the
        // tool bar was.
        auto* panel = t.form->findChild<QFrame*>(QStringLiteral("PanelForToolBarMain"),
                                                 Qt::FindDirectChildrenOnly);
        QVERIFY(panel);
        QCOMPARE(t.bar->parentWidget(), panel);
        // The panel takes over the tool bar's place, (10, 10) scaled to (15, 15), and the bar
        // moves to the panel's own origin. If the bar kept its position too, the offset would
        // count twice.
        QCOMPARE(t.bar->pos(), QPoint(0, 0));
        QCOMPARE(t.bar->iconSize(), QSize(24, 24));
        QCOMPARE(panel->pos(), QPoint(15, 15));
        QCOMPARE(panel->size(), t.bar->size() + QSize(2, 2));
        QVERIFY(t.bar->width() > 2 * 24); // two buttons of the scaled icons
        QCOMPARE(panel->frameShape(), QFrame::NoFrame);
        QCOMPARE(t.form->size(), QSize(600, 450));

        // A second pass finds the tool bar handled and leaves it as it is.
        const QFont font = t.bar->font();
        // The same step from 96 to 144 again. Applied a second time it would turn the 24-pixel
        // icons into 36.
        ScaleToolBars(t.form.get(), 144, 96);
        QCOMPARE(t.bar->iconSize(), QSize(24, 24));
        QCOMPARE(t.bar->font(), font);
        // The second pass must not wrap the tool bar in another panel either.
        QCOMPARE(t.form->findChildren<QFrame*>(QStringLiteral("PanelForToolBarMain")).size(), 1);
    }

    void aPanelThatCannotFitItsToolBarIsReported() {
        ToolBarForm t;
        // The steps are called one by one here instead of through ScaleForm. Scaling by 1 over 1
        // keeps the factor at one, so that only the fitting of the panels is tested.
        PrepareToolBars(t.form.get());
        ScaleToolBars(t.form.get(), 1, 1);
        auto* panel = t.form->findChild<QFrame*>(QStringLiteral("PanelForToolBarMain"));
        QVERIFY(panel);
        // An empty string means that each panel could take its tool bar's size plus two pixels.
        QCOMPARE(FitToolBarPanels(t.form.get()), QString());
        QCOMPARE(panel->size(), t.bar->size() + QSize(2, 2));
        // The maximum stops the panel from growing to the size it needs. The message then names
        // the tool bar first and its panel second.
        panel->setMaximumSize(10, 10);
        QCOMPARE(FitToolBarPanels(t.form.get()),
                 QStringLiteral("Error: ToolBarMain -> PanelForToolBarMain"));
    }

    void theAacHintFollowsTheProgramsResolution() {
        QVERIFY(pointAt(QStringLiteral("Large")));
        // Has to come before the hint is built, because the form takes its scale while it is
        // constructed. The value belongs to the whole program, so it is set to 0 straight
        // afterwards, before a check can fail and leave it behind.
        SetScreenResolution(144);
        QtDialogs dialogs; // only kept for the links, which are not clicked
        TFormAACHint hint(dialogs);
        SetScreenResolution(0);
        QCOMPARE(hint.size(), QSize(698, 420)); // 465 by 280, 697.5 rounded up
        // 370..457 by 244..270, both edges scaled.
        QCOMPARE(hint.findChild<QPushButton*>(QStringLiteral("Button1"))->geometry(),
                 QRect(555, 366, 131, 39));
        // Finds the picture by its place, as a direct child of the group box: a null name matches
        // an object of any name.
        auto* picture =
            hint.findChild<QGroupBox*>()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(picture);
        QCOMPARE(picture->size(), QSize(72, 72));
        QVERIFY(!picture->pixmap().isNull());
        QCOMPARE(picture->pixmap().devicePixelRatio(), picture->devicePixelRatioF());
    }

    void picturesAtTwiceThePixels_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QPalette>("palette");
        // Palettes in which the discs stand out without a rim.
        QTest::newRow("status tick") << QStringLiteral("XOK") << 16 << darkPalette();
        QTest::newRow("status cross") << QStringLiteral("XERROR") << 24 << lightPalette();
        QTest::newRow("file") << QStringLiteral("song.opus") << 71 << lightPalette();
        QTest::newRow("folder") << QDir::tempPath() << 71 << darkPalette();
    }
    void picturesAtTwiceThePixels() {
        QFETCH(QString, kind);
        QFETCH(int, edge);
        QFETCH(QPalette, palette);
        // Names that begin with X are status pictures; the others go to FileTypePicture as paths.
        // The temporary folder's path begins with a slash, so the two can't be confused.
        const bool status = kind.startsWith(QLatin1Char('X'));
        const QImage picture = status ? StatusIcon(kind, edge, 2.0, palette).toImage()
                                      : FileTypePicture(kind, edge, 2.0, palette);
        QCOMPARE(picture.devicePixelRatio(), 2.0);
        // The edge is given in device-independent pixels: 16 at a ratio of 2 is a picture of 32 by
        // 32 pixels, and 71 gives 142.
        QCOMPARE(picture.size(), QSize(2 * edge, 2 * edge));
        QCOMPARE(picture.deviceIndependentSize(), QSizeF(edge, edge));
        if (status) {
            // Not a shrunk or stretched picture: the drawing of that size.
            QImage drawing(QStringLiteral(":/status/%1_%2.png").arg(kind).arg(2 * edge));
            QVERIFY(!drawing.isNull());
            // QImage treats pictures of different pixel formats as unequal, so the drawing is
            // brought to the same format before the comparison.
            drawing = drawing.convertToFormat(picture.format());
            drawing.setDevicePixelRatio(2.0);
            QCOMPARE(picture, drawing);
        }
    }

    void aLabelShowsItsPictureAtItsScreensRatio() {
        QScreen* sharp = screenNamed(QStringLiteral("Sharp"));
        QVERIFY(sharp);
        QLabel image;
        // Puts the label on the dense monitor before its ratio is read. It isn't shown, so nothing
        // else would place it there.
        image.setScreen(sharp);
        image.resize(71, 71);
        QCOMPARE(image.devicePixelRatioF(), 2.0);
        DisplayIcon(QStringLiteral("song.opus"), &image);
        QCOMPARE(image.pixmap().devicePixelRatio(), 2.0);
        QCOMPARE(image.pixmap().size(), QSize(142, 142));
    }

    void picturesStandOutFromTheWindow_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QPalette>("palette");
        // Two themes with four pictures each give eight rows. The theme is part of the row's name,
        // so a failure tells which window colour it was.
        for (const auto& [theme, palette] :
             {std::pair{"dark", darkPalette()}, std::pair{"light", lightPalette()}}) {
            const QString suffix = QStringLiteral(" on ") + QLatin1String(theme);
            QTest::newRow(qPrintable("file" + suffix)) << QStringLiteral("song.opus") << palette;
            QTest::newRow(qPrintable("folder" + suffix)) << QDir::tempPath() << palette;
            QTest::newRow(qPrintable("tick" + suffix)) << QStringLiteral("XOK") << palette;
            QTest::newRow(qPrintable("cross" + suffix)) << QStringLiteral("XERROR") << palette;
        }
    }
    void picturesStandOutFromTheWindow() {
        QFETCH(QString, kind);
        QFETCH(QPalette, palette);
        const QColor window = palette.color(QPalette::Window);
        // A small and a larger edge, as a rim that is clear at 48 pixels may be lost at 16.
        for (const int edge : {16, 48}) {
            const QImage picture = kind.startsWith(QLatin1Char('X'))
                                       ? StatusIcon(kind, edge, 1.0, palette).toImage()
                                       : FileTypePicture(kind, edge, 1.0, palette);
            const double measured = edgeContrast(picture, window);
            // 3 to 1 is the contrast WCAG asks of graphics that carry meaning. The message gives
            // the measured value, for instance "16 pixels: 2.29 to 1".
            QVERIFY2(measured >= 3.0,
                     qPrintable(
                         QStringLiteral("%1 pixels: %2 to 1").arg(edge).arg(measured, 0, 'f', 2)));
        }
    }

    void aDiscThatStandsOutKeepsItsDrawing() {
        // Red on a light window reads as it is; on a dark one it gets a rim.
        QImage drawing(QStringLiteral(":/status/XERROR_16.png"));
        // The format in which the icon's picture comes back. In another format the comparison
        // would fail even with the same colours.
        drawing = drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(StatusIcon(QStringLiteral("XERROR"), 16, 1.0, lightPalette()).toImage(), drawing);
        QVERIFY(StatusIcon(QStringLiteral("XERROR"), 16, 1.0, darkPalette()).toImage() != drawing);
        // Explains the rim: this red reaches only about 2.3 to 1 on the dark window, but about 4.7
        // to 1 on the light one.
        QVERIFY(contrast(QColor(207, 34, 46), darkPalette().color(QPalette::Window)) < 3.0);
    }
};

int main(int argc, char** argv) {
    // The monitors are the test's own; another platform keeps its real ones
    // and the tests that need these are skipped.
    QTemporaryDir folder;
    // All of this has to happen before QApplication is made, as its constructor loads the platform
    // and reads the variable. If the file can't be written the variable stays as it was, and
    // initTestCase skips the tests.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen") && folder.isValid()) {
        const QString path = folder.filePath(QStringLiteral("monitors.json"));
        QFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(Monitors) > 0) {
            // Closed first, so that the whole text is on the disk when the platform reads it.
            file.close();
            qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).toLocal8Bit());
        }
    }
    QApplication app(argc, argv);
    FormScalingTest test;
    // The number of failed tests becomes the exit code, so 0 means success. The temporary folder
    // is removed only when main returns, after the application has gone.
    return QTest::qExec(&test, argc, argv);
}

#include "form_scaling_test.moc"
