// The window's language: our catalogue (klangor_<language>.qm, built into
// the program) and Qt's own (qtbase_<language>.qm, from Qt's translations
// folder, for OK, Cancel and the file dialogs), chosen from the locale, and
// the same catalogue for the texts the converter's logic makes.
#pragma once

#include <QLocale>

namespace klangor::app {

// Installs the translations for `locale` on the application; English needs
// none. True when our catalogue for that language was found. Call once the
// QApplication exists and before any window is made.
bool InstallTranslations(const QLocale& locale = QLocale());

} // namespace klangor::app
