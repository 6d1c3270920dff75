// Klangor's window on the offscreen platform: start-up, intake, runs
// through the real engine, settings across restarts, and its layout. Every
// test has its own XDG folders; dialogs are answered by a script.
#include "aac_hint_form.hpp"
#include "about_box.hpp"
#include "binding/encoder_library.hpp"
#include "dialogs.hpp"
#include "driver/aac_encoders.hpp"
#include "intake/copy_data.hpp"
#include "intake_server.hpp"
#include "main_window.hpp"
#include "source_display.hpp"
#include "texts/translation.hpp"
#include "translations.hpp"
#include "version.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace klangor;
using namespace klangor::app;

namespace {

// Answers every dialog and remembers what was asked.
struct ScriptedDialogs : Dialogs {
    // One entry for each call, in order. The tests compare the entries as text, so their wording
    // is part of what is tested.
    QStringList asked;
    // The answer that ErrorBox gives; true unless a test sets it otherwise.
    bool errorAnswer = true;
    // The folder that ChooseFolder returns. Empty stands for a cancelled dialog, which is how each
    // test begins.
    std::optional<QString> folder;

    bool ErrorBox(QWidget*, const QString& text, bool canCancel) override {
        // The ending records which buttons were offered, so a test can tell a plain notice from a
        // question.
        asked << text + (canCancel ? " [OK|Cancel]" : " [OK]");
        return errorAnswer;
    }
    void Message(QWidget*, const QString& text) override { asked << "message " + text; }
    void AacHint(QWidget*) override { asked << "aac hint"; }
    void About(QWidget*) override { asked << "about"; }
    // Choosing a file is always cancelled; tests that need inputs pass them as arguments or send
    // them.
    std::optional<QString> OpenFile(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> SaveFile(QWidget*, const QString&) override { return std::nullopt; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&) override { return folder; }
    // The address is written down and not opened, so no browser starts. Fully encoded, its escapes
    // can be compared exactly.
    void OpenUrl(const QUrl& url) override { asked << "open " + url.toString(QUrl::FullyEncoded); }
};

// False when sox reports an error and also when it can't be started, because QProcess::execute
// returns a negative number then.
bool sox(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("sox"), arguments) == 0;
}

} // namespace

// The texts of `w` that don't fit their controls, and controls that reach
// beyond the window's right edge.
QStringList clippedTexts(QWidget* w) {
    QStringList clipped;
    for (QWidget* widget : w->findChildren<QWidget*>()) {
        QString text;
        // The width left for the text. Each kind of control below takes off what its frame,
        // indicator or arrow needs.
        int room = widget->width();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label that shows a picture has no text to measure.
            if (!label->pixmap().isNull()) continue;
            // Wrapped text must fit in the label's height.
            if (label->wordWrap()) {
                // Only visible labels count here. heightForWidth gives the height the text needs
                // once it is broken at the label's present width.
                if (label->isVisible() && label->heightForWidth(label->width()) > label->height())
                    clipped << widget->objectName() + " '" + label->text() + "' too high";
                continue;
            }
            // The & marks the mnemonic and isn't drawn as a character, so it must not add to the
            // width.
            text = label->text().remove('&');
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            // The text box inside an editable combo box is passed over, as the branch for combo
            // boxes measures it with the longest item.
            if (!edit->isVisible() || qobject_cast<QComboBox*>(edit->parent())) continue;
            text = edit->text();
            room -= 8; // frame and margins
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text().remove('&');
            room -= qobject_cast<QPushButton*>(widget) ? 8 : 22; // frame or indicator
        } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            // The longest item must show whole in the box.
            for (int i = 0; i < combo->count(); ++i)
                if (combo->itemText(i).size() > text.size()) text = combo->itemText(i);
            // An editable box gives its text the inner line edit's width; otherwise 24 pixels are
            // taken off for the arrow and frame.
            room = combo->lineEdit() ? combo->lineEdit()->width() : combo->width() - 24;
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            text = group->title();
            room -= 16;
        } else {
            continue;
        }
        if (text.isEmpty()) continue;
        // Measured in the control's own font. A text that fills its room exactly still fits.
        if (widget->fontMetrics().horizontalAdvance(text) > room)
            clipped << widget->objectName() + " '" + text + "'";
        // Positions are relative to the parent, so the right edge is first translated into the
        // coordinates of `w`. Only widgets that have a text get this far.
        if (widget->mapTo(w, QPoint(widget->width(), widget->height())).x() > w->width())
            clipped << widget->objectName() + " beyond the right edge";
    }
    return clipped;
}

// The slots run in the order they are declared. home_, tone_ and the encoder library are set up
// once for all of them, while init() gives each test and each data row fresh dialogs and settings
// folders.
class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir home_;                 // fixtures shared by all tests
    // Held by pointer so that init() can put a new folder in its place, which deletes the previous
    // test's folder and its contents.
    std::unique_ptr<QTemporaryDir> xdg_; // each test's own settings folders
    ScriptedDialogs dialogs_;
    QString tone_; // 1 s of tone, WAV

    // Windows made within one test get the same two files, so a second window finds what the first
    // one saved. That is how the tests play a restart.
    SettingsFiles files() const {
        return {(xdg_->path() + "/data/klangor.ini").toStdString(),
                (xdg_->path() + "/data/klangor.luf").toStdString()};
    }
    std::unique_ptr<TFormMainKlangor> window(const QStringList& arguments) {
        auto w = std::make_unique<TFormMainKlangor>(dialogs_, files(), arguments);
        // Shown at once, because isVisible() is false for every control as long as its window is
        // hidden.
        w->show();
        return w;
    }
    // Makes the folders on the way to `path` and returns it, so that a call can stand directly in
    // a list of arguments.
    QString copyTone(const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile::copy(tone_, path);
        return path;
    }

private slots:
    void initTestCase() {
        QVERIFY(home_.isValid());
        // Loaded once, before the first window, from the folder the build puts its programs in.
        // cleanupTestCase releases it after the last test.
        QVERIFY(LoadEncoderLibrary(KLANGOR_BIN_DIR "/libWavorin.so"));
        tone_ = home_.path() + "/tone.wav";
        // 44100 Hz, two channels and 16 bits are the attributes that startUp() expects to read in
        // the window. With -R, sox makes the same samples on each run.
        QVERIFY(sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", tone_, "synth", "1", "sine",
                     "440"}));
    }
    // Runs before each test and before each row of a test's table.
    void init() {
        // Assigned to the existing object, not replaced by another one: the windows are handed
        // dialogs_ itself, and the tests read the questions from it.
        dialogs_ = ScriptedDialogs{};
        xdg_ = std::make_unique<QTemporaryDir>();
        // The variables have to point into the new folder before a window is made, so that no test
        // reads or changes the settings of the user who runs it.
        qputenv("XDG_DATA_HOME", (xdg_->path() + "/data").toUtf8());
        qputenv("XDG_CONFIG_HOME", (xdg_->path() + "/config").toUtf8());
        // Made here because files() places the settings in this folder.
        QDir().mkpath(xdg_->path() + "/data");
    }
    void cleanupTestCase() { FreeEncoderLibrary(); }

    void startUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no arguments") << "none";
        QTest::newRow("two files") << "files";
        QTest::newRow("a folder") << "folder";
    }
    void startUp() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QStringList arguments;
        if (kind == "files")
            arguments = {copyTone(dir.path() + "/a.wav"), copyTone(dir.path() + "/b.wav")};
        if (kind == "folder") {
            copyTone(dir.path() + "/Album/1.wav");
            arguments = {dir.path() + "/Album"};
        }
        auto w = window(arguments);
        QCOMPARE(w->ComboBoxInputFiles->count(), arguments.size());
        // Counts entries of the list and not audio files: a folder is a single entry, however many
        // files it holds.
        const bool several = arguments.size() > 1;
        QCOMPARE(w->ButtonConvertAll->isVisible(), several);
        QCOMPARE(w->ButtonSkip->isVisible(), several);
        if (kind == "none") {
            QCOMPARE(w->LabelSourceAttributes->text(), QStringLiteral("No file selected."));
            QCOMPARE(w->LabelTaskProgressValue->text(), QStringLiteral("Ready."));
        } else {
            QCOMPARE(w->ComboBoxInputFiles->currentIndex(), 0);
            // The output folder starts as the one that contains the first input, with a slash at
            // the end. For the folder case that is the parent of Album and not Album itself.
            QCOMPARE(w->ComboBoxOutputFolder->currentText(), dir.path() + "/");
        }
        if (kind == "files") {
            // With fresh settings the output is MP3, so a.wav is offered as a.mp3.
            QCOMPARE(w->EditOutputFileName->text(), QStringLiteral("a.mp3"));
            QVERIFY(w->LabelSourceAttributes->text().startsWith("44100 Hz, 2 channels, 16 bits"));
        }
        if (kind == "folder") {
            QVERIFY(w->EditOutputFileName->text().startsWith("Source audio files will be"));
            // A folder leads to many outputs, so there is no single name to edit: the box shows a
            // note, and it and its button are disabled.
            QVERIFY(!w->EditOutputFileName->isEnabled());
            QVERIFY(!w->ButtonSelectOutputFileName->isEnabled());
            QCOMPARE(w->LabelSourceAttributes->text(),
                     QStringLiteral("Convert all audio files in folder and sub-folders mode."));
        }
    }

    void copyDataAndDrops() {
        auto w = window({});
        // A record with another identifier is not meant for the window and must leave the list
        // untouched.
        w->WMCopyData(1676, "/x/ignored.wav");
        QCOMPARE(w->ComboBoxInputFiles->count(), 0);
        w->WMCopyData(kCopyDataIdentifier, "/x/1.wav\r\n/x/2.wav\r\n/x/3.wav");
        QCOMPARE(w->ComboBoxInputFiles->count(), 3);
        QCOMPARE(w->ComboBoxInputFiles->currentText(), QStringLiteral("/x/1.wav"));
        QVERIFY(w->ButtonConvertAll->isVisible());
        // CR LF, LF and CR each end a line. The second break in a row gives the empty entry, while
        // the break at the very end adds none.
        QCOMPARE(CopyDataLines("a\r\n\nb\rc\r\n"), (QStringList{"a", "", "b", "c"}));
        // The selection moves to the head of the list, whatever was selected.
        w->ComboBoxInputFiles->setCurrentIndex(2);
        w->WMCopyData(kCopyDataIdentifier, "/x/4.wav");
        QCOMPARE(w->ComboBoxInputFiles->currentIndex(), 0);
        QCOMPARE(w->ComboBoxInputFiles->count(), 4);

        // A drop on an empty list selects its first path; on a non-empty
        // list it only appends.
        for (const bool empty : {true, false}) {
            // Once with nothing in the list and once with a single input, since a drop treats the
            // two differently.
            auto d = window(empty ? QStringList{} : QStringList{"/x/first.wav"});
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile("/x/d1.wav"), QUrl::fromLocalFile("/x/d2.wav")});
            // With both forms on offer only the addresses may count. If the text were taken as
            // well, the list would grow by four or the text box would receive the paths.
            data.setText("/x/d1.wav\n/x/d2.wav"); // file managers offer the paths as text too
            // As a drag arrives: it enters, then it is dropped.
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            // Dropped on the window, or on a text box, which passes it on.
            QWidget* target = empty ? static_cast<QWidget*>(d.get()) : d->EditOutputFileName;
            QCoreApplication::sendEvent(target, &enter);
            // A window that doesn't accept the drag as it enters is never given the drop, so this
            // is checked before the drop is sent.
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &drop);
            // Both paths arrive either way: 0 + 2 on the empty list, 1 + 2 on the other.
            QCOMPARE(d->ComboBoxInputFiles->count(), empty ? 2 : 3);
            QCOMPARE(d->ComboBoxInputFiles->currentText(),
                     empty ? QStringLiteral("/x/d1.wav") : QStringLiteral("/x/first.wav"));
            // The button appears only when the drop fills an empty list. In the other case it
            // stays hidden, although the list now has three entries.
            QCOMPARE(d->ButtonConvertAll->isVisible(), empty);
        }
    }

    void copyDataThroughARealSocket() {
        QTemporaryDir runtime; // private to the user, as a runtime folder is
        const QString path = runtime.path() + "/TFormMainKlangor";
        {
            // A socket file left behind by a window that is gone.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // Binding creates the socket file, and closing the descriptor doesn't remove it. What
            // is left is a file on which nobody listens, and the server has to take its place.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, path.toUtf8().constData());
            QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
        }
        auto w = window({});
        QStringList tokens; // activation tokens received
        // The handler refers to `w` and `tokens`, so both are declared before the server and
        // outlive it. It passes each record on, tokens included; the counts below show that a
        // token adds nothing to the list.
        IntakeServer server([&](uint64_t id, const QString& text) {
            if (id == kActivationTokenIdentifier) tokens << text;
            w->WMCopyData(id, text);
        });
        // Succeeds in spite of the file left behind, because no connection to it is answered.
        QVERIFY(server.Listen(path));
        IntakeServer second([](uint64_t, const QString&) {});
        // The same path again, this time with a live server behind it: Listen must give way and
        // not take over the socket.
        QVERIFY2(!second.Listen(path), "a live window's socket is left alone");

        // Uses a new connection for each record, which closes when the helper returns. The server
        // lives in this same thread and handles the record only once the event loop runs, so the
        // callers have to wait afterwards.
        auto send = [&](uint64_t identifier, const std::vector<std::string>& paths) {
            QLocalSocket socket;
            socket.connectToServer(path);
            QVERIFY(socket.waitForConnected(1000));
            const std::vector<uint8_t> record = EncodeCopyDataRecord(identifier, paths);
            socket.write(reinterpret_cast<const char*>(record.data()),
                         static_cast<qint64>(record.size()));
            QVERIFY(socket.waitForBytesWritten(1000));
        };
        send(1676, {"/x/ignored.wav"});
        // The record should have no effect, so there is no change to wait for. The pause gives it
        // time to arrive before the count is checked.
        QTest::qWait(100);
        QCOMPARE(w->ComboBoxInputFiles->count(), 0);
        send(kCopyDataIdentifier, {"/x/1.wav", "/x/2.wav", "/x/3.wav"});
        QTRY_COMPARE(w->ComboBoxInputFiles->count(), 3);
        QCOMPARE(w->ComboBoxInputFiles->currentText(), QStringLiteral("/x/1.wav"));

        // klangor-send finds the same socket through XDG_RUNTIME_DIR.
        const QString sender = KLANGOR_BIN_DIR "/klangor-send";
        // Put before the command in the shell, so the variable is set for the sender alone and not
        // for this test program.
        const QString environment = "XDG_RUNTIME_DIR=" + runtime.path() + " ";
        const QString fourth = runtime.path() + "/4.wav";
        // An empty file is enough, as the sender only asks for the path to exist.
        QFile(fourth).open(QIODevice::WriteOnly);
        // execute() blocks this thread, and with it the server, until the sender has ended. The
        // sender must therefore finish without waiting for an answer; the record is read in the
        // next line's event loop.
        QCOMPARE(QProcess::execute("sh", {"-c", environment + sender + " " + fourth}), 0);
        QTRY_COMPARE(w->ComboBoxInputFiles->count(), 4);
        QCOMPARE(w->ComboBoxInputFiles->itemText(3), fourth);
        // Without a token in its environment the sender sends none.
        QVERIFY(tokens.isEmpty());
        // The desktop's activation token goes along, on its own connection.
        QCOMPARE(QProcess::execute("sh", {"-c", "XDG_ACTIVATION_TOKEN=t-42 " + environment +
                                                    sender + " " + fourth}),
                 0);
        // The path is the same as before, so this also shows that an input may be in the list
        // twice.
        QTRY_COMPARE(w->ComboBoxInputFiles->count(), 5);
        QTRY_COMPARE(tokens, QStringList{"t-42"});
        // A path that isn't there is named and left out; the others go.
        QProcess partly;
        partly.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        partly.start("sh", {"-c", environment + sender + " /x/missing.wav " + fourth});
        QVERIFY(partly.waitForFinished(5000));
        // One path missing is enough for the exit code 1, even though the other one was sent.
        QCOMPARE(partly.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(partly.readAllStandardError()),
                 QStringLiteral("klangor-send: /x/missing.wav: No such file or directory\n"));
        QTRY_COMPARE(w->ComboBoxInputFiles->count(), 6);
        // A name that isn't UTF-8 can't travel in the record.
        QCOMPARE(QProcess::execute(
                     "sh",
                     {"-c", environment + sender + " \"$(printf '/x/caf\\351.wav')\" 2>/dev/null"}),
                 1);
        // The byte 351 octal followed by a dot isn't valid UTF-8. The pause would let a wrongly
        // sent record arrive, so the unchanged count shows that nothing was sent.
        QTest::qWait(100);
        QCOMPARE(w->ComboBoxInputFiles->count(), 6);
    }

    void convertOneFileAndClose() {
        QTemporaryDir dir;
        auto w = window({copyTone(dir.path() + "/song.wav")});
        w->RadioButtonFlac->click();
        // Choosing a format renames the output at once: song.wav becomes song.flac.
        QCOMPARE(w->EditOutputFileName->text(), QStringLiteral("song.flac"));
        // The click returns only when the run is over, so the results can be checked on the next
        // line without waiting.
        w->ButtonConvert->click();
        QVERIFY(QFileInfo(dir.path() + "/song.flac").size() > 0);
        QCOMPARE(w->ProgressBar1->value(), 100);
        // With its only input converted the window closes by itself.
        QVERIFY(!w->isVisible());
        QVERIFY(dialogs_.asked.isEmpty());
    }

    void convertAllOverAFolder() {
        QTemporaryDir dir;
        copyTone(dir.path() + "/Album/1.wav");
        copyTone(dir.path() + "/Album/CD2/2.wav");
        auto w = window({dir.path() + "/Album"});
        w->RadioButtonOpus->click();
        QList<int> batchPositions;
        // Records the positions on the way. The final value alone wouldn't show that the bar moved
        // after each file.
        connect(w->ProgressBar2, &QProgressBar::valueChanged, [&](int v) { batchPositions << v; });
        w->ButtonConvertAll->click();
        QCOMPARE(w->LabelBatchProgressValue->text(), QStringLiteral("Completed."));
        QCOMPARE(w->LabelTaskProgressValue->text(), QStringLiteral("Completed."));
        QCOMPARE(w->ProgressBar2->maximum(), 2);
        QVERIFY(batchPositions.contains(1));
        QCOMPARE(w->ProgressBar2->value(), 2);
        // The outputs go into a folder beside the source, named after it and the format, and the
        // sub-folders keep their places: Album/CD2/2.wav becomes Album.opus/CD2/2.opus.
        QVERIFY(QFileInfo::exists(dir.path() + "/Album.opus/1.opus"));
        QVERIFY(QFileInfo::exists(dir.path() + "/Album.opus/CD2/2.opus"));
        QVERIFY(!w->isVisible());
    }

    void convertAllOverAFolderAndFiles() {
        QTemporaryDir dir;
        copyTone(dir.path() + "/Album/1.wav");
        // The folder stands between the two files, so a run that stopped at it or left it out
        // would miss one of the three outputs.
        auto w = window({copyTone(dir.path() + "/a.wav"), dir.path() + "/Album",
                         copyTone(dir.path() + "/b.wav")});
        w->RadioButtonFlac->click();
        w->ButtonConvertAll->click();
        // The folder's files first, then every plain file of the list.
        for (const char* output : {"/Album.flac/1.flac", "/a.flac", "/b.flac"})
            QVERIFY2(QFileInfo(dir.path() + output).size() > 0, output);
        QCOMPARE(w->LabelBatchProgressValue->text(), QStringLiteral("Completed."));
        QVERIFY(dialogs_.asked.isEmpty());
    }

    void convertThePickedItem() {
        QTemporaryDir dir;
        const QStringList files = {copyTone(dir.path() + "/1.wav"), copyTone(dir.path() + "/2.wav"),
                                   copyTone(dir.path() + "/3.wav")};
        auto w = window(files);
        w->RadioButtonWAVPCM->click();
        // This folder doesn't exist yet; the run has to make it.
        w->ComboBoxOutputFolder->setEditText(dir.path() + "/out/");
        w->ComboBoxInputFiles->setCurrentIndex(2);
        // Setting the index from code doesn't emit the signal of a user's choice, so the handler
        // is called by hand. Without it the name would still be that of the first input.
        w->ComboBoxInputFilesSelect();
        QCOMPARE(w->EditOutputFileName->text(), QStringLiteral("3.wav"));
        w->ButtonConvert->click();
        QVERIFY(QFileInfo(dir.path() + "/out/3.wav").size() > 0);
        // Convert takes only the picked item, even though others stand before it in the list.
        QVERIFY(!QFileInfo::exists(dir.path() + "/out/1.wav"));
        // The converted item is gone; the two waiting ones stay.
        QCOMPARE(w->ComboBoxInputFiles->count(), 2);
        QCOMPARE(w->ComboBoxInputFiles->itemText(0), files[0]);
        QCOMPARE(w->ComboBoxInputFiles->itemText(1), files[1]);
        // With the picked item gone, the selection goes to the first one still waiting, and the
        // window stays open for it.
        QCOMPARE(w->ComboBoxInputFiles->currentText(), files[0]);
        QVERIFY(w->isVisible());
    }

    void cancelMidFileAndExitDuringARun_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Esc") << "esc";
        QTest::newRow("Exit") << "exit";
    }
    void cancelMidFileAndExitDuringARun() {
        QFETCH(QString, how);
        const bool exit = how == "exit";
        QTemporaryDir dir;
        const QString longFile = dir.path() + "/long.wav";
        // Ten minutes of noise, to keep the encoder busy long enough for the cancel to land in the
        // middle of the file.
        QVERIFY(sox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", longFile, "synth", "600",
                     "pinknoise"}));
        // The second file is there to show that cancelling ends the whole batch and not just the
        // current file.
        auto w = window({longFile, copyTone(dir.path() + "/next.wav")});
        bool enabledDuringRun = true;
        // Pressed once the encode reports its first percent.
        connect(w->ProgressBar1, &QProgressBar::valueChanged, w.get(), [&, self = w.get()](int v) {
            // The bar also changes when it is reset, so a position below 1 or one outside an
            // encode is passed over.
            if (v < 1 || !self->Run().EncodingInProgress) return;
            // False only when both the button and the group are disabled. The variable starts as
            // true, so the check after the run also fails if this point is never reached.
            enabledDuringRun = self->ButtonConvert->isEnabled() || self->GroupBoxMain->isEnabled();
            // The press is put off until the event loop runs again, so it arrives as a user's
            // click would and not inside the progress signal. The lambda runs after this one has
            // returned, so it keeps its own copies of the pointer and the word.
            QTimer::singleShot(0, self, [self, how] {
                if (how == "exit")
                    self->Exit1->trigger();
                else if (how == "esc")
                    QTest::keyClick(self, Qt::Key_Escape);
                else
                    self->Button3->click();
            });
        });
        w->ButtonConvertAll->click();
        QVERIFY(!enabledDuringRun);
        QVERIFY2(!QFileInfo::exists(dir.path() + "/next.mp3"), "the next file is not started");
        QVERIFY2(!QFileInfo::exists(dir.path() + "/long.mp3"), "the partial output is removed");
        QCOMPARE(w->LabelBatchProgressValue->text(), QStringLiteral("Aborted by user request."));
        // Cancel and Esc leave the window open for another try; Exit closes it once the run has
        // stopped.
        QCOMPARE(w->isVisible(), !exit);
        // The controls locked for the run have to come back after a cancel, whichever way it was
        // asked for.
        QVERIFY(w->ButtonConvert->isEnabled());
        QVERIFY(w->GroupBoxMain->isEnabled());
    }

    void anUnreadableFileGivesTheErrorBox() {
        QTemporaryDir dir;
        QFile text(dir.path() + "/notes.txt");
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not audio");
        text.close();
        auto w = window({text.fileName()});
        // The attributes are read when the input is selected, so the format is known to be
        // unusable before Convert is pressed.
        QCOMPARE(w->LabelSourceAttributes->text(), QStringLiteral("Unknown file format."));
        w->ButtonConvert->click();
        // One box, OK only, with the engine's reason after "Error: " and
        // the file on the line below.
        QCOMPARE(dialogs_.asked.size(), 1);
        // The entry has the form "Error: reason." and, after a line break, the path with the [OK]
        // added by the scripted dialogs.
        const QStringList lines = dialogs_.asked[0].split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith("Error: "));
        QVERIFY(lines[0].endsWith("."));
        QCOMPARE(lines[1], text.fileName() + " [OK]");
        // A failed conversion doesn't close the window, unlike a successful one, and its button
        // can be used again.
        QVERIFY(w->isVisible());
        QVERIFY(w->ButtonConvert->isEnabled());
    }

    void settingsSurviveARestart() {
        QTemporaryDir dir;
        {
            // The input doesn't exist, so nothing is converted, yet the run still gets far enough
            // to save the settings. The block ends this window before the next one reads them.
            auto w = window({dir.path() + "/missing.wav"});
            w->RadioButtonFlac->click();
            // Entry 6 is the bit rate of 128, and entry 7 of the sample rates below is 44100;
            // after the restart both are checked by their texts.
            w->ComboBoxBitRate->setCurrentIndex(6);
            // Turns the box off. The sample rate must then be enabled after the restart too, which
            // shows that the dependent state is restored along with the box.
            w->CheckBoxAttributesSameAsSource->click();
            w->ComboBoxSampleRate->setCurrentIndex(7);
            w->CheckBoxVBR->click();
            w->ComboBoxOutputFolder->setEditText(dir.path() + "/out");
            w->ButtonConvert->click(); // a run saves the settings first
        }
        auto w = window({});
        QVERIFY(w->RadioButtonFlac->isChecked());
        // The saved format has to replace the default one and not merely be added to it.
        QVERIFY(!w->RadioButtonMP3->isChecked());
        QCOMPARE(w->ComboBoxBitRate->currentText(), QStringLiteral("128"));
        QVERIFY(!w->CheckBoxAttributesSameAsSource->isChecked());
        QVERIFY(w->ComboBoxSampleRate->isEnabled());
        QCOMPARE(w->ComboBoxSampleRate->currentText(), QStringLiteral("44100"));
        QVERIFY(w->CheckBoxVBR->isChecked());
        QCOMPARE(w->ComboBoxOutputFolder->count(), 1);
        // The typed folder had no slash at the end; it was added before the folder was saved.
        QCOMPARE(w->ComboBoxOutputFolder->itemText(0), dir.path() + "/out/");
        // The folder is offered in the list but not filled in, as a window without inputs has no
        // output folder yet.
        QCOMPARE(w->ComboBoxOutputFolder->currentText(), QString());

        // A typed rate is used but not kept.
        w->ComboBoxSampleRate->setEditText("50000");
        // -1 means that the text is none of the entries of the list.
        QCOMPARE(w->ReadSettings().sampleRateIndex, -1);
        // The second window began without inputs. It needs one, because the run is what saves the
        // settings.
        w->WMCopyData(kCopyDataIdentifier, dir.path() + "/missing.wav");
        w->ButtonConvert->click();
        // A third window on the same files. With no entry to restore, it shows the default text
        // and not 50000.
        auto again = window({});
        QCOMPARE(again->ComboBoxSampleRate->currentText(),
                 QStringLiteral("Same as source or best"));
    }

    void smallHandlers() {
        QTemporaryDir dir;
        auto w = window({});
        // The output folder's "...": a chosen folder gets its "/" and is
        // remembered for the next time; cancelling changes nothing.
        w->ComboBoxOutputFolder->setEditText("/before/");
        // dialogs_.folder is still empty, so this first press meets a cancelled dialog.
        w->Button1->click();
        QCOMPARE(w->ComboBoxOutputFolder->currentText(), QStringLiteral("/before/"));
        dialogs_.folder = dir.path();
        w->Button1->click();
        QCOMPARE(w->ComboBoxOutputFolder->currentText(), dir.path() + "/");
        // Read while the window is still open: the folder is written as soon as it is chosen, not
        // when the program ends.
        QFile remembered(TDirpanel::SettingsFile());
        QVERIFY(remembered.open(QIODevice::ReadOnly));
        const QString ini = QString::fromUtf8(remembered.readAll());
        QVERIFY2(ini.contains("[App settings/{1D7E4A2C-3B96-4F05-8A1E-C0F6D59B2E73}]"),
                 qPrintable(ini));
        QVERIFY2(ini.contains("Folder=" + dir.path() + "/"), qPrintable(ini));

        // The search links encode their text; the hidden Debug menu counts.
        QCOMPARE(SearchUrl("faac & qaac download").toString(QUrl::FullyEncoded),
                 QStringLiteral("https://www.google.com/search?q=faac%20%26%20qaac%20download"));
        // Two inputs, so that the hidden menu's message has something to count.
        w->WMCopyData(kCopyDataIdentifier, "/x/1.wav\n/x/2.wav");
        w->Filecount1->trigger();
        QCOMPARE(dialogs_.asked.last(), QStringLiteral("message 2"));

        // The input dialog offers the audio files first, then everything.
        const QString filter = InputFileFilter();
        // Qt separates the filters by ";;" and puts the patterns of each in brackets. The first
        // one is what the dialog starts with.
        QVERIFY2(filter.startsWith("Audio files (*.") && filter.endsWith(");;All files (*)"),
                 qPrintable(filter));
        const QString audio = filter.section(";;", 0, 0);
        // Cuts out what stands between the brackets: everything after the opening one, less the
        // closing one at the end, split at the spaces.
        const QStringList globs = audio.mid(audio.indexOf('(') + 1).chopped(1).split(' ');
        for (const char* pattern : {"*.flac", "*.mp3", "*.wv", "*.opus", "*.m4a", "*.wav"})
            QVERIFY2(globs.contains(pattern), pattern);

        // Help -> About: version, licence and the libraries, as loaded.
        w->About1->trigger();
        // The scripted dialogs only note that the box was asked for, so its text is fetched from
        // AboutText() and checked separately.
        QCOMPARE(dialogs_.asked.last(), QStringLiteral("about"));
        const QString about = AboutText();
        QVERIFY2(about.contains("Klangor " KLANGOR_VERSION), qPrintable(about));
        QVERIFY(about.contains("GNU General Public License, version 3 or later"));
        // Only the start of each version is compared, so that a newer release of a library within
        // the same series doesn't break the test.
        for (const char* library : {"FFmpeg ", "LAME 3.", "libopus 1.", "libFLAC 1.",
                                    "libvorbis 1.", "libsoxr 0.", "zlib 1.", "Qt 6."})
            QVERIFY2(about.contains(library), library);

        // Cancel with nothing running closes the window.
        w->Button3->click();
        QVERIFY(!w->isVisible());
    }

    void aacHintLinks() {
        // No Encoders folder this user may write to beside the test program:
        // the hint names the user's own, and its link makes and opens it.
        QVERIFY2(::access(EncodersFolder().c_str(), W_OK) != 0,
                 "an Encoders folder beside the test program");
        // Lies below the XDG_DATA_HOME that init() has set, so the link makes its folder inside
        // the test's temporary one.
        const QString user = xdg_->path() + "/data/Vostrel/Klangor/Encoders/";
        TFormAACHint hint(dialogs_);
        QVERIFY(hint.findChild<QLabel*>("LabelHint")->text().contains("(eg. '" + user + "')"));
        QCOMPARE(hint.windowTitle(), QStringLiteral("AAC/MP4 Hints"));
        QCOMPARE(hint.size(), QSize(465, 280));
        // Clicked in this order, and the entries in `asked` are compared by the same order below.
        for (const char* name :
             {"LabelSearchGoogleForfaac", "LabelSearchGoogleForqaac", "LabelToolsFolder"}) {
            auto* link = hint.findChild<QLabel*>(name);
            QVERIFY(link);
            QTest::mouseClick(link, Qt::LeftButton);
        }
        QCOMPARE(dialogs_.asked.size(), 3);
        QCOMPARE(dialogs_.asked[0],
                 QStringLiteral("open https://www.google.com/search?q=faac%20download"));
        QCOMPARE(dialogs_.asked[1],
                 QStringLiteral("open https://www.google.com/search?q=qaac%20download"));
        // A local folder is opened as a file address, through the same OpenUrl as the web
        // searches.
        QCOMPARE(dialogs_.asked[2],
                 "open " + QUrl::fromLocalFile(user).toString(QUrl::FullyEncoded));
        QVERIFY(QFileInfo(user).isDir());
        const QFile::Permissions made = QFileInfo(user).permissions();
        // Whatever the user's own umask allows, group and others must not get the right to write
        // here.
        QVERIFY(!made.testFlag(QFile::WriteGroup) && !made.testFlag(QFile::WriteOther));
        // Shown first, because on a hint that was never visible the check after the click would
        // pass without the button doing anything.
        hint.show();
        hint.findChild<QPushButton*>("Button1")->click();
        QVERIFY(!hint.isVisible());
    }

    void picturesShrinkWithoutShiftingColours() {
        QImage flat(200, 100, QImage::Format_ARGB32_Premultiplied);
        // All the weights of the filter have to add up to one, or a single colour would come out
        // lighter or darker. The corners are checked too, as part of the filter lies outside the
        // picture there.
        flat.fill(QColor(200, 30, 30));
        const QImage small = LanczosShrink(flat, 71, 35);
        QCOMPARE(small.size(), QSize(71, 35));
        for (const QPoint p : {QPoint(0, 0), QPoint(35, 17), QPoint(70, 34)})
            QCOMPARE(small.pixelColor(p), QColor(200, 30, 30));
        // A pixel-fine checkerboard halves into an even grey.
        QImage checker(142, 142, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < 142; ++y)
            for (int x = 0; x < 142; ++x)
                checker.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
        // Each new pixel covers as much black as white, so the mean is 255 / 2, about 128. A
        // method that only picks single pixels would give pure black or white here.
        const QColor grey = LanczosShrink(checker, 71, 71).pixelColor(35, 35);
        QVERIFY2(std::abs(grey.red() - 128) <= 8, qPrintable(grey.name()));
        QCOMPARE(grey.red(), grey.blue());

        // One name that needn't exist as a file, since its ending decides, and one real folder.
        for (const QString& name : {QStringLiteral("KLNGIcon.opus"), QDir::tempPath()}) {
            const QImage picture = FileTypePicture(name, 71);
            QVERIFY(!picture.isNull());
            // At most 71 on either side: a picture that isn't square may be smaller in one
            // direction.
            QVERIFY(picture.width() <= 71 && picture.height() <= 71);
        }
        // The resource icons, at their own sizes and shrunk to others.
        for (const int edge : {16, 20, 48}) {
            const QImage ok = StatusIcon("XOK", edge).toImage();
            const QImage error = StatusIcon("XERROR", edge).toImage();
            QCOMPARE(ok.size(), QSize(edge, edge));
            // A point on the middle column, low down in the disc: (8, 13) at 16 pixels, (10, 16)
            // at 20 and (24, 39) at 48.
            const QColor green = ok.pixelColor(edge / 2, edge * 13 / 16);
            const QColor red = error.pixelColor(edge / 2, edge * 13 / 16);
            // The main colour has to be more than twice the other one. This leaves room for the
            // exact shade but catches swapped or greyed pictures.
            QVERIFY2(green.green() > 2 * green.red(), qPrintable(green.name()));
            QVERIFY2(red.red() > 2 * red.green(), qPrintable(red.name()));
            QCOMPARE(ok.pixelColor(0, 0).alpha(), 0); // round, on a clear ground
        }
    }

    void keyboardAndScreenReaders() {
        QTemporaryDir dir;
        // Two inputs, because Convert all and Skip are shown only then, and hidden controls are
        // left out of the check.
        auto w = window({copyTone(dir.path() + "/song.wav"), copyTone(dir.path() + "/next.wav")});
        // Every control that takes the focus has a name a screen reader
        // says (on Linux a box's name is its contents, and the label it is
        // labelled by names it), and a description; the three "..." say
        // what they browse for.
        auto labelOf = [](QAccessibleInterface* spoken) {
            // A box can be related to several things; only a plain text counts as its label.
            // Without one the result is empty.
            for (const auto& [other, relation] : spoken->relations(QAccessible::Label))
                if (other->role() == QAccessible::StaticText) return other->text(QAccessible::Name);
            return QString();
        };
        QStringList unnamed;
        for (QWidget* widget : w->findChildren<QWidget*>()) {
            // Controls that can't take the focus, or that are hidden, are never reached by the
            // keyboard, so they need no name here.
            if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(w.get()) ||
                (qobject_cast<QLineEdit*>(widget) &&
                 (qobject_cast<QComboBox*>(widget->parent()) ||
                  qobject_cast<QAbstractSpinBox*>(widget->parent()))))
                continue; // the box they are part of speaks for them
            QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(spoken);
            // A name of its own or that of its label will do, but the description is required in
            // either case.
            if ((spoken->text(QAccessible::Name).trimmed().isEmpty() &&
                 labelOf(spoken).isEmpty()) ||
                spoken->text(QAccessible::Description).isEmpty())
                unnamed << widget->metaObject()->className() + (" " + widget->objectName());
        }
        // Checked after the loop, so a failure lists all the controls concerned at once.
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        auto name = [](QWidget* widget) {
            return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        };
        // All three buttons show only "...", so the spoken name has to come from somewhere other
        // than the text.
        QCOMPARE(name(w->Button9), QStringLiteral("Browse for the input file"));
        QCOMPARE(name(w->Button1), QStringLiteral("Browse for the output folder"));
        QCOMPARE(name(w->ButtonSelectOutputFileName),
                 QStringLiteral("Choose the output file name"));
        QCOMPARE(labelOf(QAccessible::queryAccessibleInterface(w->ComboBoxOutputFolder)),
                 QStringLiteral("Output folder:"));

        // Mnemonics: one letter for one control across labels, buttons and
        // the menu bar; a label's letter reaches the control beside it.
        QMap<QChar, QString> letters;
        QStringList twice;
        auto mnemonic = [&](const QString& text, const QString& owner) {
            const qsizetype at = text.indexOf('&');
            // A text without an &, or with one at the very end, has no mnemonic.
            if (at < 0 || at + 1 >= text.size()) return;
            // Alt with a letter makes no difference between capitals and small letters, so they
            // are compared alike.
            const QChar letter = text[at + 1].toLower();
            if (letters.contains(letter)) twice << letters[letter] + " and " + owner;
            letters[letter] = owner;
        };
        for (QLabel* label : w->findChildren<QLabel*>()) {
            mnemonic(label->text(), label->text());
            // A label can't take the focus itself. Its letter works only through the buddy, the
            // control that gets the focus instead.
            if (label->text().contains('&')) QVERIFY2(label->buddy(), qPrintable(label->text()));
        }
        for (QAbstractButton* button : w->findChildren<QAbstractButton*>())
            mnemonic(button->text(), button->objectName());
        // Only the titles in the bar are compared. The entries within a menu use their letters
        // when that menu is open, so they can't clash with the window's.
        for (QAction* menu : w->menuBar()->actions())
            mnemonic(menu->text(), menu->text());
        QVERIFY2(twice.isEmpty(), qPrintable(twice.join(", ")));
        // Keeps the check above from passing merely because hardly any letters were found.
        QVERIFY(letters.size() >= 20);

        // Enter converts (Convert is the default button), also from a text box.
        QVERIFY(w->ButtonConvert->isDefault());
        w->RadioButtonFlac->click();
        w->activateWindow();
        // Key presses go by the focus, and a text box has that only in the active window.
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        w->ComboBoxInputFiles->lineEdit()->setFocus();
        // Pressed in the text box, which must not keep the key to itself: the default button has
        // to react to it.
        QTest::keyClick(w->ComboBoxInputFiles->lineEdit(), Qt::Key_Return);
        QVERIFY(QFileInfo(dir.path() + "/song.flac").size() > 0);
        // One of the two inputs is left, so the window is still open for the Esc check that
        // follows.
        QCOMPARE(w->ComboBoxInputFiles->count(), 1);
        // Esc with nothing running leaves the window as it is.
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(w->isVisible());
    }

    void aHandOffBringsTheWindowForward() {
        auto w = window({});
        // A second window takes the active state first; otherwise `w` might be active all along
        // and the hand-off would show nothing.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);
        w->showMinimized();
        // The token has to be there before the paths, because the arrival of the paths is what
        // brings the window forward and uses it up.
        w->TakeActivationToken("token-1");
        w->WMCopyData(kCopyDataIdentifier, "/x/1.wav");
        // Raising a minimised window isn't enough: it has to be restored as well.
        QVERIFY(!w->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), w.get());
        // The token went with that activation request only: programs the
        // window starts later don't inherit it.
        QVERIFY(qgetenv("XDG_ACTIVATION_TOKEN").isEmpty());
    }

    void layoutFitsAndNothingIsClipped() {
        // A folder input: its text stands in place of the output name.
        auto w = window({home_.path()});
        // Makes sure that the layout for folders is the one being measured, as clippedTexts()
        // checks wrapped labels only while they are visible.
        QVERIFY(w->LabelFolderStructure->isVisible());
        QVERIFY(!w->EditOutputFileName->isVisible());
        // The client area has to keep the size of the design, so a text that doesn't fit can't be
        // hidden by a window that has grown.
        QCOMPARE(w->centralWidget()->size(), QSize(660, 450));
        // Returns the texts themselves, so that a failure names each control and its words.
        const QStringList clipped = clippedTexts(w.get());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
    }

    // Run with LANG=de_DE.UTF-8 (its own ctest entry).
    void germanTexts() {
        if (QLocale().language() != QLocale::German)
            QSKIP("needs a German locale (LANG=de_DE.UTF-8)");
        // Comes before the first window is made, as the controls take their texts while it is
        // being built.
        QVERIFY(InstallTranslations());
        QTemporaryDir dir;
        {
            // A missing file shows the texts for an unknown format and, once converted, those for
            // an error, without needing any audio.
            auto w = window({dir.path() + "/missing.wav"});
            QCOMPARE(w->ButtonConvert->text(), QStringLiteral("Konvertieren"));
            QCOMPARE(w->LabelSourceAttributes->text(), QStringLiteral("Unbekanntes Dateiformat."));
            QCOMPARE(w->LabelTaskProgressValue->text(), QStringLiteral("Bereit."));
            QCOMPARE(w->ComboBoxSampleRate->currentText(), QStringLiteral("Wie die Quelle"));
            // The settings keep the language-free text.
            QCOMPARE(w->ReadSettings().sampleRateText, std::string(kSameAsSource));
            // German words are often longer than the English ones the controls were laid out for,
            // so the fit is checked again.
            const QStringList clipped = clippedTexts(w.get());
            QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
            // The converter's logic speaks German too.
            w->ButtonConvert->click();
            QCOMPARE(dialogs_.asked.size(), 1);
            QVERIFY2(dialogs_.asked[0].startsWith("Fehler: "), qPrintable(dialogs_.asked[0]));
        }
        // A folder input, laid out in German.
        auto w = window({home_.path()});
        QVERIFY(w->LabelFolderStructure->text().startsWith("Die Audiodateien werden"));
        const QStringList clipped = clippedTexts(w.get());
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
        // Qt's own texts, from its base translations.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        // Qt may mark a mnemonic in its button texts, so the & is removed before comparing.
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text().remove('&'),
                 QStringLiteral("Abbrechen"));
        // Back to English for whatever runs after.
        for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
            // Taken out of the application before it is deleted, so that no text is looked up in
            // an object that is gone.
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
        // The converter's logic has a translator of its own beside Qt's, so removing Qt's alone
        // would leave its messages in German.
        SetTextTranslator(nullptr);
    }
};

// Makes the QApplication and runs the slots of the class. The platform isn't set in this program,
// so the offscreen one has to come from the environment.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
