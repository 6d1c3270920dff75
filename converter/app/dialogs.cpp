/*
 * Answers the window's questions with Qt's stock dialogs and the two forms of this program. The
 * boxes and file dialogs block until the user is done, and their results are reduced to a bool or
 * an optional path, so callers need not know Qt's button codes or its empty string for a cancel.
 */
#include "dialogs.hpp"

#include "aac_hint_form.hpp"
#include "about_box.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace klangor::app {

namespace {

// The extensions of the formats the audio layer opens as streams (FFmpeg's
// demuxers and decoders); tracker modules, which it opens only as music,
// are left out.
constexpr const char* kAudioExtensions[] = {
    "3gp", "aac", "ac3", "adts", "adx", "aif",  "aifc", "aiff", "alac", "amr",  "ape",
    "asf", "au",  "caf", "dff",  "dsf", "dts",  "eac3", "flac", "m4a",  "m4b",  "mka",
    "mp1", "mp2", "mp3", "mp4",  "mpa", "mpc",  "oga",  "ogg",  "opus", "rf64", "snd",
    "spx", "tta", "voc", "w64",  "wav", "webm", "wma",  "wv"};

} // namespace

QString InputFileFilter() {
    QStringList patterns;
    for (const char* extension : kAudioExtensions)
        patterns << QStringLiteral("*.") + QLatin1String(extension);
    // Qt splits the filters at ";;" and the patterns in parentheses at spaces, giving "Audio files
    // (*.3gp *.aac ...);;All files (*)".
    return QObject::tr("Audio files") + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QStringLiteral(");;") + QObject::tr("All files") + QStringLiteral(" (*)");
}

// OK is the default button, so Enter gives true. Escape gives false only when Cancel is there;
// with OK alone it counts as OK.
bool QtDialogs::ErrorBox(QWidget* parent, const QString& text, bool canCancel) {
    const auto buttons = canCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
    return QMessageBox::critical(parent, QStringLiteral("Klangor"), text, buttons,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

void QtDialogs::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Klangor"), text);
}

void QtDialogs::AacHint(QWidget* parent) {
    // The form gets this object, so its links come back through OpenUrl.
    TFormAACHint hint(*this, parent);
    hint.exec();
}

void QtDialogs::About(QWidget* parent) {
    QMessageBox::about(parent, QObject::tr("About Klangor"), AboutText());
}

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const QString& fileName) {
    const QString chosen =
        QFileDialog::getOpenFileName(parent, QString(), fileName, InputFileFilter());
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

// The dialog is built by hand because the static getSaveFileName takes no default suffix. With it,
// a typed "song" comes back as "song.mp3", while "song.ogg" stays as it is.
std::optional<QString> QtDialogs::SaveFile(QWidget* parent, const QString& fileName) {
    QFileDialog dialog(parent, QString(), fileName);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("mp3"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> QtDialogs::ChooseFolder(QWidget* parent, const QString& startFolder) {
    const QString chosen = QFileDialog::getExistingDirectory(parent, QString(), startFolder);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

void QtDialogs::OpenUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace klangor::app
