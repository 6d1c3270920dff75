// TFormMainKlangor: Klangor's one window. It reads its controls into the
// converter's settings, feeds the input list, shows a source's attributes,
// and is the host of the batch runner, which owns the conversion logic.
#pragma once

#include "batch/batch_run.hpp"
#include "folder_picker.hpp"
#include "intake/copy_data.hpp"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QAction;
class QAbstractButton;

namespace klangor::app {

class Dialogs;

// Where the window keeps its settings; tests point it elsewhere.
struct SettingsFiles {
    std::string settings;
    std::string history;
};

// The lines of a copy-data text: CR LF, LF and CR all end a line; empty
// lines in between count, a final line break adds none.
QStringList CopyDataLines(const QString& text);

class TFormMainKlangor : public QMainWindow, private BatchHost {
    Q_OBJECT
public:
    TFormMainKlangor(Dialogs& dialogs, SettingsFiles files, const QStringList& arguments,
                     BatchServices services = {}, QWidget* parent = nullptr);
    ~TFormMainKlangor() override;

    // Paths from another program: `identifier` must be 1675, `text` holds
    // one path per line.
    void WMCopyData(uint64_t identifier, const QString& text);
    // The desktop's activation token sent with the next paths, used to
    // bring the window forward when they arrive.
    void TakeActivationToken(const QString& token);
    // Replaces the whole input list with `list`'s lines.
    void SetInputFilesList(const QStringList& list);

    // Handlers, named after the controls they serve.
    void ButtonConvertAllClick();
    void ButtonConvertClick();
    void ButtonSkipClick();
    void Button3Click();
    void Button4Click();
    void Button1Click();
    void ButtonSelectOutputFileNameClick();
    void RadioButtonMP3Click();
    void CheckBoxAttributesSameAsSourceClick();
    void ComboBoxInputFilesChange();
    void ComboBoxInputFilesSelect();
    void Exit1Click();
    void Homepage1Click();
    void About1Click();
    void Filecount1Click();
    void DisplayFilesAttributes(const QString& fileName);

    const BatchRun& Run() const { return run_; }
    // The controls' values, as a conversion would read them.
    ConverterSettings ReadSettings() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Enter: the focused push button, otherwise Convert.
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // BatchHost
    size_t InputCount() override;
    std::string InputItem(size_t index) override;
    std::string InputText() override;
    void RemoveInput(size_t index) override;
    ConverterSettings Settings() override { return ReadSettings(); }
    void SaveSettings() override;
    void SetRunning(bool running) override;
    void SetSkipEnabled(bool enabled) override;
    void SetTaskPosition(int position) override;
    void SetBatchMaximum(int maximum) override;
    void SetBatchPosition(int position) override;
    void SetTaskText(const std::string& text) override;
    void SetBatchText(const std::string& text) override;
    void SetTaskEstimate(const std::string& text) override;
    void SetBatchEstimate(const std::string& text) override;
    void ShowSource(const std::string& fileName) override;
    void SourceChanged() override;
    bool ErrorBox(const std::string& text, const std::string& fileName, bool canCancel) override;
    void AacHint() override;
    void ProcessMessages() override;
    void CloseWindow() override;

    void createControls();
    void FormCreate(const QStringList& arguments);
    void applySettings(const ConverterSettings& s);
    void showHistory(const std::vector<std::string>& folders);
    // The settings' switches and the buttons that show them.
    std::vector<std::pair<bool ConverterSettings::*, QAbstractButton*>> switches() const;
    void intakeRefresh(bool withSelect);
    // Shows, raises and activates the window for paths from another program.
    void bringToFront();

    void appendInput(const QString& path);
    // After a run has returned: close when the run or the user asked to.
    void afterRun();
    // A progress label's latest text, and whether it is an estimate (painted
    // at most four times a second) rather than a state.
    struct PendingText {
        QString text;
        bool estimate = false;
    };
    void showState(PendingText& pending, QLabel* label, const std::string& text);
    // Puts the latest positions and estimates on screen; unless `now`, only
    // when the last time is long enough ago.
    void showProgress(bool now);
    // The pictures drawn again, for the screen's pixel ratio and the palette.
    void refreshPictures();

    static constexpr int kProgressPaintInterval = 250; // milliseconds
    struct {
        int taskPosition = 0;
        int batchPosition = 0;
        PendingText task, batch;
        bool dirty = false;
        QElapsedTimer clock;
    } progress_;

    Dialogs& dialogs_;
    SettingsFiles files_;
    BatchRun run_;
    TDirpanel DirpanelFolder;
    bool closeAfterRun_ = false;
    bool closing_ = false;
    int statusIconSize_ = 16;
    QString activationToken_;
    bool screenWatched_ = false;
    bool statusShown_ = false, statusValid_ = false; // the status icon last shown
    QElapsedTimer lastHandOff_;                      // since paths last came from another program
    static constexpr qint64 kTokenPatience = 2000;   // milliseconds

public:
    // The controls, under their object names.
    QWidget* GroupBoxMain = nullptr; // every input, output and option control
    QComboBox* ComboBoxInputFiles = nullptr;
    QPushButton* Button9 = nullptr;
    QComboBox* ComboBoxOutputFolder = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* EditOutputFileName = nullptr;
    QPushButton* ButtonSelectOutputFileName = nullptr;
    QLabel* LabelFolderStructure = nullptr; // a folder input's text, in place of the name box
    QLabel* ImageStatus = nullptr;
    QLabel* LabelSourceAttributes = nullptr;
    QRadioButton* RadioButtonMP3 = nullptr;
    QRadioButton* RadioButtonOpus = nullptr;
    QRadioButton* RadioButtonFlac = nullptr;
    QRadioButton* RadioButtonOggVorbis = nullptr;
    QRadioButton* RadioButtonWAVPCM = nullptr;
    QRadioButton* RadioButtonMP4AAC = nullptr;
    QCheckBox* CheckBoxAttributesSameAsSource = nullptr;
    QLabel* LabelSampleRate = nullptr;
    QComboBox* ComboBoxSampleRate = nullptr;
    QLabel* LabelHz = nullptr;
    QLabel* LabelResolution = nullptr;
    QComboBox* ComboBoxResolution = nullptr;
    QLabel* LabelChannels = nullptr;
    QSpinBox* SpinEditChannels = nullptr;
    QLabel* LabelChannelsHint = nullptr;
    QComboBox* ComboBoxBitRate = nullptr;
    QCheckBox* CheckBoxVBR = nullptr;
    QCheckBox* CheckBoxNormalize = nullptr;
    QCheckBox* CheckBoxTransferTags = nullptr;
    QCheckBox* CheckBoxPreserveFileCreationTime = nullptr;
    QCheckBox* CheckBoxPreserveFileChangedTime = nullptr;
    QLabel* ImageSource = nullptr;
    QLabel* ImageDestination = nullptr;
    QLabel* LabelBatchProgressValue = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QLabel* LabelTaskProgressValue = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* ButtonConvertAll = nullptr;
    QPushButton* ButtonSkip = nullptr;
    QPushButton* ButtonConvert = nullptr;
    QPushButton* Button3 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Homepage1 = nullptr;
    QAction* About1 = nullptr;
    QAction* Filecount1 = nullptr;
};

} // namespace klangor::app
