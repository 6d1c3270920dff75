#include "source_display.hpp"

#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// The icons live in this static library; their registration must be asked
// for, or the linker leaves it out.
static void registerStatusIcons() {
    Q_INIT_RESOURCE(status_icons);
}

namespace klangor::app {

namespace {

double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// One pass along rows (horizontal) or columns, with weights computed once
// per output position.
QImage resamplePass(const QImage& in, int outLength, bool horizontal) {
    const int inLength = horizontal ? in.width() : in.height();
    const int across = horizontal ? in.height() : in.width();
    QImage out(horizontal ? outLength : in.width(), horizontal ? in.height() : outLength,
               QImage::Format_ARGB32_Premultiplied);
    const double scale = static_cast<double>(inLength) / outLength;
    const double support = 3.0 * std::max(1.0, scale);
    for (int o = 0; o < outLength; ++o) {
        const double centre = (o + 0.5) * scale - 0.5;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(inLength - 1, static_cast<int>(std::ceil(centre + support)));
        std::vector<double> weights;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double w = lanczos3((i - centre) / std::max(1.0, scale));
            weights.push_back(w);
            sum += w;
        }
        for (double& w : weights)
            w /= sum;
        for (int a = 0; a < across; ++a) {
            double channel[4] = {0, 0, 0, 0};
            for (int i = first; i <= last; ++i) {
                const QRgb p = horizontal ? in.pixel(i, a) : in.pixel(a, i);
                const double w = weights[static_cast<size_t>(i - first)];
                channel[0] += w * qAlpha(p);
                channel[1] += w * qRed(p);
                channel[2] += w * qGreen(p);
                channel[3] += w * qBlue(p);
            }
            auto clamp = [](double v, int high) {
                return std::clamp(static_cast<int>(std::lround(v)), 0, high);
            };
            const int alpha = clamp(channel[0], 255);
            // Premultiplied: no colour may exceed its alpha.
            const QRgb q = qRgba(clamp(channel[1], alpha), clamp(channel[2], alpha),
                                 clamp(channel[3], alpha), alpha);
            if (horizontal)
                out.setPixel(o, a, q);
            else
                out.setPixel(a, o, q);
        }
    }
    return out;
}

// WCAG's relative luminance and contrast ratio: 3 to 1 is what a graphic
// needs to be told apart from what is behind it.
double relativeLuminance(const QColor& colour) {
    auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

constexpr double ReadableContrast = 3.0;

// The palette's window text when it stands out from the window, as it does
// in any sane theme; otherwise white or black, whichever stands out more.
QColor edgeColour(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    const QColor text = palette.color(QPalette::WindowText);
    if (contrastRatio(text, window) >= ReadableContrast) return text;
    return contrastRatio(Qt::white, window) > contrastRatio(Qt::black, window) ? QColor(Qt::white)
                                                                               : QColor(Qt::black);
}

// A sheet with a folded corner, or a folder, `edge` device pixels wide,
// outlined so that it reads on the palette's window colour, light or dark.
QImage genericPicture(bool folder, int edge, const QPalette& palette) {
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = edge / 16.0;
    p.setPen(QPen(edgeColour(palette), std::max(1.0, u * 0.6)));
    if (folder) {
        // A folder stays folder-yellow in every theme; its outline carries it.
        QPainterPath tab;
        tab.addRoundedRect(QRectF(1.5 * u, 3 * u, 5.5 * u, 3 * u), u * 0.6, u * 0.6);
        p.setBrush(QColor(200, 170, 90));
        p.drawPath(tab);
        p.setBrush(QColor(235, 200, 110));
        p.drawRoundedRect(QRectF(1.5 * u, 4.5 * u, 13 * u, 9 * u), u * 0.8, u * 0.8);
    } else {
        QPainterPath sheet;
        sheet.moveTo(3 * u, 1.5 * u);
        sheet.lineTo(10 * u, 1.5 * u);
        sheet.lineTo(13 * u, 4.5 * u);
        sheet.lineTo(13 * u, 14.5 * u);
        sheet.lineTo(3 * u, 14.5 * u);
        sheet.closeSubpath();
        p.setBrush(palette.color(QPalette::Base)); // paper as the theme shows it
        p.drawPath(sheet);
        p.drawLine(QPointF(10 * u, 1.5 * u), QPointF(10 * u, 4.5 * u));
        p.drawLine(QPointF(10 * u, 4.5 * u), QPointF(13 * u, 4.5 * u));
    }
    return image;
}

// Device pixels for `edge` pixels at `ratio`.
int devicePixels(int edge, qreal ratio) {
    return std::max(1, static_cast<int>(std::lround(edge * ratio)));
}

// The status discs of make_status_icons.py: radius 7.5 of 16 units about
// the centre. Their colour is read at the top of the disc, where neither
// the tick nor the cross reaches.
constexpr double DiscRadius = 7.5 / 16.0;
constexpr double DiscSampleHeight = 2.5 / 16.0;

// A rim of one unit (a sixteenth of the icon) inside the disc's edge, over
// the disc only, so the antialiased outline keeps its shape.
void drawRim(QImage& icon, const QColor& colour) {
    const double edge = icon.width();
    const double width = std::max(1.0, edge / 16.0);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    p.setPen(QPen(colour, width));
    p.setBrush(Qt::NoBrush);
    const double radius = DiscRadius * edge - width / 2;
    p.drawEllipse(QPointF(edge / 2, edge / 2), radius, radius);
}

} // namespace

QPixmap StatusIcon(const QString& name, int edge, qreal ratio, const QPalette& palette) {
    static const bool registered = (registerStatusIcons(), true);
    (void)registered;
    if (ratio <= 0) ratio = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int pixels = devicePixels(edge, ratio);
    // The smallest drawing at least that many device pixels wide, shrunk to
    // fit: a 16-pixel icon at ratio 2 is the 32-pixel drawing.
    QImage icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.load(QStringLiteral(":/status/%1_%2.png").arg(name).arg(size));
        if (size >= pixels) break;
    }
    if (icon.isNull()) return {};
    if (icon.width() != pixels)
        icon = LanczosShrink(icon, pixels, pixels);
    else
        icon = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QColor disc = icon.pixelColor(pixels / 2, static_cast<int>(pixels * DiscSampleHeight));
    if (contrastRatio(disc, palette.color(QPalette::Window)) < ReadableContrast)
        drawRim(icon, edgeColour(palette));
    icon.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(icon);
}

QImage LanczosShrink(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (in.width() != width) in = resamplePass(in, width, true);
    if (in.height() != height) in = resamplePass(in, height, false);
    return in;
}

QImage FileTypePicture(const QString& fileName, int edge, qreal ratio, const QPalette& palette) {
    if (ratio <= 0) ratio = 1;
    const int pixels = devicePixels(edge, ratio);
    const QFileInfo info(fileName);
    const bool folder = info.isDir();
    QIcon icon;
    if (folder) {
        icon = QIcon::fromTheme(QStringLiteral("folder"));
    } else {
        const QMimeType mime =
            QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        icon = QIcon::fromTheme(mime.iconName());
        if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    }
    QImage picture;
    if (!icon.isNull()) {
        // The theme's smallest picture at least as big as the image, shrunk
        // here; the largest one when none is that big.
        QSize best;
        for (const QSize& size : icon.availableSizes()) {
            const bool big = size.width() >= pixels && size.height() >= pixels;
            const bool bestBig =
                best.isValid() && best.width() >= pixels && best.height() >= pixels;
            if (!best.isValid() || (big && (!bestBig || size.width() < best.width())) ||
                (!big && !bestBig && size.width() > best.width()))
                best = size;
        }
        if (!best.isValid()) best = QSize(pixels, pixels); // a scalable picture
        // Asked for at ratio 1: the sizes here are device pixels already.
        picture = icon.pixmap(best, 1.0).toImage();
        picture.setDevicePixelRatio(1);
    }
    if (picture.isNull()) picture = genericPicture(folder, pixels, palette);
    // Fit into the square, keeping the aspect ratio; never enlarge.
    if (picture.width() > pixels || picture.height() > pixels) {
        const double factor = std::min(static_cast<double>(pixels) / picture.width(),
                                       static_cast<double>(pixels) / picture.height());
        picture = LanczosShrink(picture, std::max(1, static_cast<int>(picture.width() * factor)),
                                std::max(1, static_cast<int>(picture.height() * factor)));
    }
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void DisplayIcon(const QString& fileName, QLabel* image) {
    image->setPixmap(QPixmap::fromImage(
        FileTypePicture(fileName, image->width(), image->devicePixelRatioF(), image->palette())));
}

} // namespace klangor::app
