#include "source_display.hpp"

#include <QFileInfo>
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

// A sheet with a folded corner, or a folder, in neutral greys.
QImage genericPicture(bool folder, int edge) {
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = edge / 16.0;
    p.setPen(QPen(QColor(96, 96, 96), std::max(1.0, u * 0.6)));
    if (folder) {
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
        p.setBrush(QColor(250, 250, 250));
        p.drawPath(sheet);
        p.drawLine(QPointF(10 * u, 1.5 * u), QPointF(10 * u, 4.5 * u));
        p.drawLine(QPointF(10 * u, 4.5 * u), QPointF(13 * u, 4.5 * u));
    }
    return image;
}

} // namespace

QPixmap StatusIcon(const QString& name, int edge) {
    static const bool registered = (registerStatusIcons(), true);
    (void)registered;
    // The smallest drawing at least `edge` pixels wide, shrunk to fit.
    QImage icon;
    for (const int size : {16, 24, 32, 48}) {
        icon.load(QStringLiteral(":/status/%1_%2.png").arg(name).arg(size));
        if (size >= edge) break;
    }
    if (icon.isNull()) return {};
    if (icon.width() > edge) icon = LanczosShrink(icon, edge, edge);
    return QPixmap::fromImage(icon);
}

QImage LanczosShrink(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    QImage in = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (in.width() != width) in = resamplePass(in, width, true);
    if (in.height() != height) in = resamplePass(in, height, false);
    return in;
}

QImage FileTypePicture(const QString& fileName, int edge) {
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
            const bool big = size.width() >= edge && size.height() >= edge;
            const bool bestBig = best.isValid() && best.width() >= edge && best.height() >= edge;
            if (!best.isValid() || (big && (!bestBig || size.width() < best.width())) ||
                (!big && !bestBig && size.width() > best.width()))
                best = size;
        }
        if (!best.isValid()) best = QSize(edge, edge); // a scalable picture
        picture = icon.pixmap(best).toImage();
    }
    if (picture.isNull()) picture = genericPicture(folder, edge);
    // Fit into the square, keeping the aspect ratio; never enlarge.
    if (picture.width() > edge || picture.height() > edge) {
        const double factor = std::min(static_cast<double>(edge) / picture.width(),
                                       static_cast<double>(edge) / picture.height());
        picture = LanczosShrink(picture, std::max(1, static_cast<int>(picture.width() * factor)),
                                std::max(1, static_cast<int>(picture.height() * factor)));
    }
    return picture;
}

void DisplayIcon(const QString& fileName, QLabel* image) {
    image->setPixmap(QPixmap::fromImage(FileTypePicture(fileName, image->width())));
}

} // namespace klangor::app
