// Every modal question the window asks goes through Dialogs, so tests can
// answer them; QtDialogs shows the real ones.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class QWidget;

namespace klangor::app {

// The input file dialog's filters: "Audio files (*.aac *.ac3 ...)" with
// every extension the audio layer decodes, then "All files (*)".
QString InputFileFilter();

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // An error box with OK, and Cancel when `canCancel`; true for OK.
    virtual bool ErrorBox(QWidget* parent, const QString& text, bool canCancel) = 0;
    virtual void Message(QWidget* parent, const QString& text) = 0;
    // The "AAC/MP4 Hints" dialog.
    virtual void AacHint(QWidget* parent) = 0;
    // Help -> About: version, licence and libraries.
    virtual void About(QWidget* parent) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<QString> OpenFile(QWidget* parent, const QString& fileName) = 0;
    virtual std::optional<QString> SaveFile(QWidget* parent, const QString& fileName) = 0;
    virtual std::optional<QString> ChooseFolder(QWidget* parent, const QString& startFolder) = 0;
    // Opens an address or a folder in the desktop's program for it.
    virtual void OpenUrl(const QUrl& url) = 0;
};

class QtDialogs : public Dialogs {
public:
    bool ErrorBox(QWidget* parent, const QString& text, bool canCancel) override;
    void Message(QWidget* parent, const QString& text) override;
    void AacHint(QWidget* parent) override;
    void About(QWidget* parent) override;
    std::optional<QString> OpenFile(QWidget* parent, const QString& fileName) override;
    std::optional<QString> SaveFile(QWidget* parent, const QString& fileName) override;
    std::optional<QString> ChooseFolder(QWidget* parent, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;
};

} // namespace klangor::app
