// Saves a picture of the window as it starts with the given inputs, in the
// platform's colours or, with --dark, in a dark palette:
//   klangor_window_shot [--dark] OUT.png [INPUT...]
// scripts/screenshot.sh runs it under Xvfb for the README, at 100 % and at
// 200 % (QT_SCALE_FACTOR=2).
#include "dialogs.hpp"
#include "main_window.hpp"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() > 1 && arguments[1] == QLatin1String("--dark")) {
        arguments.removeAt(1);
        // What a dark desktop theme gives Qt's own style.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 32));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(58, 58, 62));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Highlight, QColor(61, 142, 201));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        dark.setColor(QPalette::Link, QColor(110, 170, 255));
        for (const QPalette::ColorRole role :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            dark.setColor(QPalette::Disabled, role, QColor(130, 130, 130));
        QApplication::setPalette(dark);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: klangor_window_shot [--dark] OUT.png [INPUT...]\n");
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
