#include "translations.hpp"

#include "texts/translation.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace klangor::app {

namespace {

std::string translateForCore(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

} // namespace

bool InstallTranslations(const QLocale& locale) {
    SetTextTranslator(translateForCore);
    // English, the language the texts are written in, needs no catalogue;
    // a user who prefers it to German ("en_US:de") must not get German.
    const QStringList languages = locale.uiLanguages();
    if (!languages.isEmpty() && languages.first().startsWith(QLatin1String("en"))) return false;
    // Owned by the application, which keeps them for its lifetime.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    auto* ours = new QTranslator(QCoreApplication::instance());
    const bool found = ours->load(locale, QStringLiteral("klangor"), QStringLiteral("_"),
                                  QStringLiteral(":/i18n"));
    if (found) QCoreApplication::installTranslator(ours);
    return found;
}

} // namespace klangor::app
