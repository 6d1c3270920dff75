/*
 * Assembles the rich text of an about box from a title, a licence sentence and one line per
 * library. Each piece is HTML-escaped before it is put into the template, so the markup comes only
 * from the literals here.
 */
#include "about_box.hpp"

#include "version.h"

#include <FLAC/format.h>
#include <lame/lame.h>
#include <opus/opus.h>
#include <opus/opusenc.h>
#include <soxr.h>
#include <vorbis/codec.h>
#include <zlib.h>
extern "C" {
#include <libavutil/avutil.h>
}

#include <QCoreApplication>

namespace klangor::app {

// The libraries are asked at run time: qVersion(), for instance, names the Qt that is running,
// where QT_VERSION_STR would name the one compiled against.
QStringList LinkedLibraryVersions() {
    // Some libraries prefix their name to the version; that part is left out.
    auto after = [](const char* text, const char* prefix) {
        QString s = QString::fromUtf8(text);
        // The label adds the name again, so "libopus x.y" is cut to "x.y" to avoid showing it
        // twice. A text without the prefix is kept whole.
        if (s.startsWith(QLatin1String(prefix))) s = s.mid(static_cast<int>(qstrlen(prefix)));
        return s.trimmed();
    };
    return {
        QStringLiteral("FFmpeg %1").arg(QString::fromUtf8(av_version_info())),
        QStringLiteral("LAME %1").arg(QString::fromUtf8(get_lame_version())),
        QStringLiteral("libopus %1").arg(after(opus_get_version_string(), "libopus ")),
        QStringLiteral("libopusenc %1").arg(after(ope_get_version_string(), "libopusenc ")),
        QStringLiteral("libFLAC %1").arg(QString::fromUtf8(FLAC__VERSION_STRING)),
        QStringLiteral("libvorbis %1").arg(after(vorbis_version_string(), "Xiph.Org libVorbis ")),
        QStringLiteral("libsoxr %1").arg(after(soxr_version(), "libsoxr-")),
        QStringLiteral("zlib %1").arg(QString::fromUtf8(zlibVersion())),
        QStringLiteral("Qt %1").arg(QString::fromUtf8(qVersion())),
    };
}

QString AboutText() {
    const QString title = QCoreApplication::translate("AboutBox", "Klangor %1")
                              .arg(QString::fromUtf8(KLANGOR_VERSION));
    const QString licence = QCoreApplication::translate(
        "AboutBox", "Licensed under the GNU General Public License, version 3 or later. "
                    "It comes with no warranty.");
    const QString libraries = QCoreApplication::translate("AboutBox", "Built on:");
    QStringList lines;
    for (const QString& line : LinkedLibraryVersions())
        lines << line.toHtmlEscaped();
    // The four-argument arg() fills the places in one pass, so a "%1" inside an inserted text is
    // not replaced in turn. The lines are not escaped here, as that would break their "<br>".
    return QStringLiteral("<h3>%1</h3><p>%2</p><p>%3<br>%4</p>")
        .arg(title.toHtmlEscaped(), licence.toHtmlEscaped(), libraries.toHtmlEscaped(),
             lines.join(QStringLiteral("<br>")));
}

} // namespace klangor::app
