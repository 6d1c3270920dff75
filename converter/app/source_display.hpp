// The pictures of the window: the status icons of the attribute line, the
// file-type pictures of source and destination, and the Lanczos shrink
// that fits a picture into its image.
#pragma once

#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QLabel;

namespace klangor::app {

// "XOK" and "XERROR": a green tick and a red cross in a disc, carried as
// resources (drawn by resources/make_status_icons.py), `edge` pixels wide
// on a screen with `ratio` device pixels to a pixel: drawn at edge × ratio
// device pixels and marked with that ratio. A ratio of 0 takes the
// application's, the highest of its screens. When the disc would not stand
// out from the palette's window colour (a red disc on a dark theme), it
// gets a rim in a colour that does.
QPixmap StatusIcon(const QString& name, int edge, qreal ratio = 0,
                   const QPalette& palette = QPalette());

// The file-type picture of `fileName`: a folder's own picture for an
// existing folder, otherwise the icon of the MIME type its extension
// implies (the file itself is never read). Falls back to a generic file
// or folder picture of our own, outlined in the palette's window-text
// colour, when the icon theme has none. The result fits into `edge` by
// `edge` pixels at `ratio` device pixels to a pixel (so edge × ratio device
// pixels, marked with that ratio), shrunk with a Lanczos kernel, never
// enlarged.
QImage FileTypePicture(const QString& fileName, int edge, qreal ratio = 1,
                       const QPalette& palette = QPalette());

// Puts the file-type picture of `fileName` into `image`, sized to it, at
// the label's device pixel ratio and in its palette.
void DisplayIcon(const QString& fileName, QLabel* image);

// Shrinks `source` to `width` by `height` with a three-lobed Lanczos
// kernel, in premultiplied ARGB so edges don't darken.
QImage LanczosShrink(const QImage& source, int width, int height);

} // namespace klangor::app
