// The pictures of the window: the status icons of the attribute line, the
// file-type pictures of source and destination, and the Lanczos shrink
// that fits a picture into its image.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>

class QLabel;

namespace klangor::app {

// "XOK" and "XERROR": a green tick and a red cross in a disc, carried as
// resources (drawn by resources/make_status_icons.py), at `edge` pixels.
QPixmap StatusIcon(const QString& name, int edge);

// The file-type picture of `fileName`: a folder's own picture for an
// existing folder, otherwise the icon of the MIME type its extension
// implies (the file itself is never read). Falls back to a generic file
// or folder picture of our own when the icon theme has none. The result
// fits into `edge` by `edge`, shrunk with a Lanczos kernel, never enlarged.
QImage FileTypePicture(const QString& fileName, int edge);

// Puts the file-type picture of `fileName` into `image`, sized to it.
void DisplayIcon(const QString& fileName, QLabel* image);

// Shrinks `source` to `width` by `height` with a three-lobed Lanczos
// kernel, in premultiplied ARGB so edges don't darken.
QImage LanczosShrink(const QImage& source, int width, int height);

} // namespace klangor::app
