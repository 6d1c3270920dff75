/*
 * Runs the dialog that DialogType selects and carries the last folder over to the next run in an
 * INI file, under a section made from DialogGUID. The caller sets those fields and InitialDir
 * before Execute, and reads FileName, Files and Path after it returns true. A cancel leaves the
 * three empty and the settings unsaved.
 */
#include "folder_picker.hpp"

#include "dialogs.hpp"
#include "settings/ini_file.hpp"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace klangor::app {

QString TDirpanel::SettingsFile() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Vostrel/Dirpanel.ini");
}

bool TDirpanel::Execute(QWidget* parent) {
    FileName.clear();
    Files.clear();
    const std::string file = SettingsFile().toStdString();
    const std::string section = "App settings/" + DialogGUID.toStdString();
    IniFile settings;
    settings.Load(file);
    const QString remembered =
        QString::fromStdString(settings.Value(section, "Folder").value_or(std::string()));

    std::optional<QString> chosen;
    if (DialogType == fsdtFolderDialog) {
        // Users expect the dialog to open where the box points; failing that,
        // where they chose last time.
        chosen = dialogs_.ChooseFolder(parent, InitialDir.isEmpty() ? remembered : InitialDir);
        // Path is cut after the last "/" below: "/music/" keeps its whole name, while "/music"
        // would leave only "/".
        if (chosen && !chosen->endsWith(QLatin1Char('/'))) *chosen += QLatin1Char('/');
    } else if (DialogType == fsdtOpenDialog) {
        chosen = dialogs_.OpenFile(parent, InitialDir.isEmpty() ? remembered : InitialDir);
    } else {
        chosen = dialogs_.SaveFile(parent, InitialDir.isEmpty() ? remembered : InitialDir);
    }
    if (!chosen || chosen->isEmpty()) return false;

    FileName = *chosen;
    Files = {FileName};
    Path = FileName.left(FileName.lastIndexOf(QLatin1Char('/')) + 1);
    // If Path is not an existing folder, the one remembered before stays.
    if (QFileInfo(Path).isDir()) settings.SetValue(section, "Folder", Path.toStdString());
    settings.WriteInteger(section, "Filter index", FilterIndex);
    // The folder may be missing on the first run, so it is made before saving.
    QDir().mkpath(QFileInfo(SettingsFile()).path());
    settings.Save(file);
    return true;
}

} // namespace klangor::app
