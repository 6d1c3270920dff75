// klangor: the desktop converter. Paths on the command line are its inputs.
//
//   klangor [PATH...]
#include "dialogs.hpp"
#include "form_scaling.hpp"
#include "intake/copy_data.hpp"
#include "intake_server.hpp"
#include "main_window.hpp"
#include "session/audio_session.hpp"
#include "settings/converter_settings.hpp"
#include "translations.hpp"
#include "version.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <string_view>
#include <vector>

namespace {

const char* const kUsage =
    "usage: klangor [PATH...]\n"
    "Opens the converter's window; the paths (files or folders) become its inputs.\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             every argument after it is a path\n"
    "Qt's own options, such as -platform NAME or -style NAME, are taken as well.\n";

// Qt's standard options, which QApplication takes out of argv itself.
struct QtOption {
    std::string_view name;
    bool value; // the next argument belongs to it
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"session", true},
    {"display", true},         {"geometry", true},
    {"style", true},           {"stylesheet", true},
    {"reverse", false},        {"widgetcount", false},
};
// ... and those written NAME=VALUE in one argument.
constexpr std::string_view kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

enum class Command { Window, Help, Version, Wrong };

// Sorts argv into Qt's options (kept for QApplication, after argv[0]) and
// the paths. On Wrong, `wrong` is the line to print.
Command readCommandLine(int argc, char** argv, std::vector<char*>& qt, QStringList& paths,
                        std::string& wrong) {
    qt.assign(argv, argv + 1);
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (!options || a.size() < 2 || a[0] != '-') {
            paths << QString::fromLocal8Bit(argv[i]);
            continue;
        }
        if (a == "--") {
            options = false;
        } else if (a == "-h" || a == "--help") {
            return Command::Help;
        } else if (a == "-V" || a == "--version") {
            return Command::Version;
        } else {
            // Qt reads its options with one dash or two.
            const std::string_view name = a.substr(a.starts_with("--") ? 2 : 1);
            const QtOption* known = nullptr;
            for (const QtOption& o : kQtOptions)
                if (name == o.name) known = &o;
            bool joined = false;
            for (std::string_view prefix : kQtJoinedOptions)
                joined = joined || name.starts_with(prefix);
            if (!known && !joined) {
                wrong = "unknown option: " + std::string(a);
                return Command::Wrong;
            }
            qt.push_back(argv[i]);
            if (known && known->value) {
                if (i + 1 >= argc) {
                    wrong = "option " + std::string(a) + " needs a value";
                    return Command::Wrong;
                }
                qt.push_back(argv[++i]);
            }
        }
    }
    qt.push_back(nullptr);
    return Command::Window;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before QApplication exists, so they work without a display.
    std::vector<char*> qtArguments;
    QStringList paths;
    std::string wrong;
    switch (readCommandLine(argc, argv, qtArguments, paths, wrong)) {
    case Command::Help:
        std::fputs(kUsage, stdout);
        return 0;
    case Command::Version:
        std::printf("klangor %s\n", KLANGOR_VERSION);
        return 0;
    case Command::Wrong:
        std::fprintf(stderr, "klangor: %s (try --help)\n", wrong.c_str());
        return 2;
    case Command::Window:
        break;
    }

    int qtCount = static_cast<int>(qtArguments.size()) - 1;
    QApplication app(qtCount, qtArguments.data());
    // The desktop matches the window to klangor.desktop (its icon in the
    // task bar, its name in the window list) and finds the installed icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("klangor"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("klangor")));
    // The user's language, for our texts and Qt's own.
    klangor::app::InstallTranslations();
    // The forms are scaled at this resolution as they are made.
    klangor::app::SetScreenResolution(klangor::app::PrimaryScreenResolution());
    // The engine is bound before the window exists; a conversion without
    // it says which library is missing. The window's form initialises and
    // frees the audio layer itself.
    const klangor::AudioSession session(/*initialiseLayer=*/false);

    klangor::app::QtDialogs dialogs;
    klangor::app::TFormMainKlangor window(dialogs,
                                          {klangor::SettingsFile(), klangor::HistoryFile()}, paths);
    // Paths from klangor-send join the list; a second window keeps its own.
    klangor::app::IntakeServer intake([&window](uint64_t identifier, const QString& text) {
        if (identifier == klangor::kActivationTokenIdentifier)
            window.TakeActivationToken(text);
        else
            window.WMCopyData(identifier, text);
    });
    intake.Listen(QString::fromStdString(klangor::IntakeSocketPath()));
    window.show();
    return app.exec();
}
