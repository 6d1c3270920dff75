// What Help -> About shows: the version, the licence, and the versions of
// the libraries the converter runs on, as loaded now (not as built).
#pragma once

#include <QString>
#include <QStringList>

namespace klangor::app {

// "FFmpeg 5.1.6", "LAME 3.100", ... one line per library.
QStringList LinkedLibraryVersions();

// The About box's text, in rich text.
QString AboutText();

} // namespace klangor::app
