// Saves a picture of the window as it starts with the given inputs:
//   klangor_window_shot OUT.png [INPUT...]
// scripts/screenshot.sh runs it under Xvfb for the README.
#include "dialogs.hpp"
#include "main_window.hpp"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: klangor_window_shot OUT.png [INPUT...]\n");
        return 2;
    }
    QTemporaryDir settings; // the picture shows the defaults, not this user's choices
    klangor::app::QtDialogs dialogs;
    klangor::app::TFormMainKlangor window(dialogs,
                                          {(settings.path() + "/klangor.ini").toStdString(),
                                           (settings.path() + "/klangor.luf").toStdString()},
                                          arguments.mid(2));
    window.show();
    QTimer::singleShot(500, [&] {
        const QSize client = window.centralWidget()->size();
        std::printf("client area %dx%d\n", client.width(), client.height());
        app.exit(window.grab().save(arguments[1]) ? 0 : 1);
    });
    return app.exec();
}
