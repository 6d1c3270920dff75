// The window against klangor-cli -j 1 on the same ten files: Convert All in
// the window (offscreen, every progress report repainting and letting
// events through) and the command line one file at a time, to MP3 320 or
// to FLAC.
//   window_bench FOLDER_WITH_FLAC_FILES [mp3|flac]
// Prints both wall times and their ratio, best of three each.
#include "binding/encoder_library.hpp"
#include "dialogs.hpp"
#include "main_window.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// Copies the first ten FLAC files of `folder` into `into`.
QStringList tenFiles(const QString& folder, const QString& into) {
    QStringList files;
    QDir().mkpath(into);
    const QStringList names = QDir(folder).entryList({"*.flac"}, QDir::Files, QDir::Name);
    for (const QString& name : names.mid(0, 10)) {
        QFile::copy(folder + "/" + name, into + "/" + name);
        files << into + "/" + name;
    }
    return files;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (app.arguments().size() < 2) {
        std::fprintf(stderr, "usage: window_bench FOLDER_WITH_FLAC_FILES\n");
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath() + "/../bin";
    if (!klangor::LoadEncoderLibrary((bin + "/libWavorin.so").toStdString())) return 1;
    const bool flac = app.arguments().size() > 2 && app.arguments()[2] == QLatin1String("flac");
    QTemporaryDir work;
    const QStringList files = tenFiles(app.arguments()[1], work.path() + "/in");
    if (files.size() < 10) {
        std::fprintf(stderr, "window_bench: fewer than ten FLAC files\n");
        return 1;
    }

    double window = 1e9, cli = 1e9;
    for (int round = 0; round < 3; ++round) {
        QDir(work.path() + "/window").removeRecursively();
        QDir(work.path() + "/cli").removeRecursively();
        klangor::app::QtDialogs dialogs;
        klangor::app::TFormMainKlangor form(dialogs,
                                            {(work.path() + "/klangor.ini").toStdString(),
                                             (work.path() + "/klangor.luf").toStdString()},
                                            files);
        form.ComboBoxOutputFolder->setEditText(work.path() + "/window/");
        if (flac) form.RadioButtonFlac->click();
        form.show();
        QElapsedTimer timer;
        timer.start();
        form.ButtonConvertAll->click();
        window = std::min(window, timer.nsecsElapsed() / 1e9);

        timer.restart();
        QStringList arguments{"-j", "1", "-f", flac ? "flac" : "mp3", "-o", work.path() + "/cli"};
        arguments << files;
        if (QProcess::execute(bin + "/klangor-cli", arguments) != 0) return 1;
        cli = std::min(cli, timer.nsecsElapsed() / 1e9);
    }
    std::printf("%-34s %8.2f s\n%-34s %8.2f s\n%-34s %8.3f\n",
                flac ? "window, Convert All of 10 to FLAC" : "window, Convert All of 10 files",
                window, "klangor-cli -j 1, same files", cli, "window / klangor-cli", window / cli);
    klangor::FreeEncoderLibrary();
    return 0;
}
