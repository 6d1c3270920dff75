// "AAC/MP4 Hints": why MP4/AAC is off and where its encoders go, with two
// web-search links and a link that opens the Encoders folder: the one
// beside the program when this user may write to it, else the user's own.
#pragma once

#include <QDialog>

#include <string>

class QLabel;

namespace klangor::app {

class Dialogs;

// The address of a web search for `text`, the text carried as a properly
// encoded query.
QUrl SearchUrl(const QString& text);

class TFormAACHint : public QDialog {
    Q_OBJECT
public:
    TFormAACHint(Dialogs& dialogs, QWidget* parent = nullptr);

    void Button1Click();
    void LabelSearchGoogleForfaacClick();
    void LabelSearchGoogleForqaacClick();
    void LabelToolsFolderClick();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    QLabel* link(const QString& objectName, const QString& text, int top);

    Dialogs& dialogs_;
    std::string folder_; // the Encoders folder the hint names and opens
};

} // namespace klangor::app
