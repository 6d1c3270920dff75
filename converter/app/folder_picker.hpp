// TDirpanel: the window's folder picker. There is no separate dialog
// library on Linux, so it shows the platform's folder dialog and remembers
// the chosen folder itself, per dialog, in
// $XDG_CONFIG_HOME/Vostrel/Dirpanel.ini under "App settings/{GUID}".
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace klangor::app {

class Dialogs;

enum TDirpanelDialogType { fsdtOpenDialog, fsdtSaveDialog, fsdtFolderDialog };

class TDirpanel {
public:
    explicit TDirpanel(Dialogs& dialogs) : dialogs_(dialogs) {}

    TDirpanelDialogType DialogType = fsdtFolderDialog;
    QString DialogGUID;
    QString InitialDir;
    int FilterIndex = 0;
    // The chosen path; a folder ends with "/".
    QString FileName;
    QStringList Files;
    // The folder of FileName.
    QString Path;

    // Shows the dialog; true when the user chose something.
    bool Execute(QWidget* parent);

    // The remembered-settings file.
    static QString SettingsFile();

private:
    Dialogs& dialogs_;
};

} // namespace klangor::app
