#include "dialogs.hpp"

#include "aac_hint_form.hpp"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace klangor::app {

bool QtDialogs::ErrorBox(QWidget* parent, const QString& text, bool canCancel) {
    const auto buttons = canCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
    return QMessageBox::critical(parent, QStringLiteral("Klangor"), text, buttons,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

void QtDialogs::Message(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Klangor"), text);
}

void QtDialogs::AacHint(QWidget* parent) {
    TFormAACHint hint(*this, parent);
    hint.exec();
}

std::optional<QString> QtDialogs::OpenFile(QWidget* parent, const QString& fileName) {
    const QString chosen = QFileDialog::getOpenFileName(parent, QString(), fileName);
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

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
