/*
 * Lays out the converter's fixed-size window by hand, turns its controls into a settings record
 * and back, and serves as the host through which a batch run reads its inputs, reports progress,
 * asks questions and lets events through. Construction makes and scales the controls, then applies
 * the stored settings, starts the audio layer and takes the command-line paths; the destructor
 * frees that layer. The input box doubles as the work queue, and paths handed over or dropped
 * later are appended to it. Progress reports store values that are painted at limited intervals. A
 * run works inside the click handler that started it, so a close asked for meanwhile waits until
 * that call returns.
 */
#include "main_window.hpp"

#include "about_box.hpp"
#include "dialogs.hpp"
#include "driver/aac_encoders.hpp"
#include "driver/encode_plan.hpp"
#include "form_scaling.hpp"
#include "probe/source_probe.hpp"
#include "source_display.hpp"

#include "bass.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSpinBox>
#include <QWindow>

#include <cstdio>

namespace klangor::app {

namespace {

// The macro marks the text for the translation tools and yields the plain literal. The lookup
// happens in ComboBoxInputFilesChange through tr(), so the context named here must stay this
// class's full name.
constexpr const char* kFolderStructureText =
    QT_TRANSLATE_NOOP("klangor::app::TFormMainKlangor",
                      "Source audio files will be converted to the specified output folder with "
                      "folder structure maintained.");
constexpr const char* kHomePage = "https://klangor.app/";
constexpr const char* kFolderDialogGuid = "{1D7E4A2C-3B96-4F05-8A1E-C0F6D59B2E73}";

// The format plug-ins of the audio layer, loaded by name when present.
constexpr const char* kPlugins[] = {
    "libbass_aac.so", "libbasscd.so",   "libbass_ac3.so", "libbass_adx.so", "libbass_aix.so",
    "libbass_ape.so", "libbass_mpc.so", "libbass_ofr.so", "libbass_spx.so", "libbass_tta.so",
    "libbassalac.so", "libbassdsd.so",  "libbassflac.so", "libbassmidi.so", "libbassopus.so",
    "libbasswma.so",  "libbasswv.so",   "libbasswebm.so"};

// File names are bytes; Qt's own conversion keeps them as the file system has them.
std::string toPath(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

// The inverse of toPath. A std::string path holds the file system's bytes, so text taken from a
// control goes through this pair and not through toStdString when it names a file.
QString fromPath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// A text of the converter's logic, in the user's language.
QString shownText(const char* text) {
    // The sample-rate box is filled with these results and ReadSettings compares its text with
    // them again. Both sides must come through here, or "same as source" isn't recognised in a
    // translated window.
    return QString::fromStdString(Translate("klangor", text));
}

// Keeps the trailing slash: "/music/a.wav" gives "/music/". Without a slash lastIndexOf returns
// -1, so the length is 0 and the result is empty.
QString folderPartOf(const QString& path) {
    return path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The counterpart of folderPartOf, so the two results joined give the path again. A text without a
// slash comes back whole, and one that ends in a slash gives an empty name.
QString fileNamePartOf(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Asks the file system at each call, so the answer for one path can change between two calls. A
// path that doesn't exist counts as a file.
bool isFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace

// Splits a handed-over text at any of the three line endings. The pairs must be replaced first, or
// "\r\n" would turn into two breaks with an empty line between. "a\r\nb\r\n" becomes "a\nb\n",
// splits into "a", "b" and "", and loses the last. One empty line at the end is dropped and others
// are kept; an empty text gives an empty list.
QStringList CopyDataLines(const QString& text) {
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = normal.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// The controls have to exist before FormCreate, which reads their initial state and writes the
// stored settings into them. run_ receives this window as its host while it still has no controls.
TFormMainKlangor::TFormMainKlangor(Dialogs& dialogs, SettingsFiles files,
                                   const QStringList& arguments, BatchServices services,
                                   QWidget* parent)
    : QMainWindow(parent), dialogs_(dialogs), files_(std::move(files)),
      run_(*this, std::move(services)), DirpanelFolder(dialogs) {
    setObjectName(QStringLiteral("FormMainKlangor"));
    setWindowTitle(QStringLiteral("Klangor"));
    // A fixed frame with the window menu and a minimise button only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    createControls();
    FormCreate(arguments);
}

// The counterpart of BASS_Init in FormCreate. In main() the audio session is declared before the
// window, so it is destroyed after this has run.
TFormMainKlangor::~TFormMainKlangor() {
    // FormDestroy
    BASS_Free();
}

// Positions and sizes are for 96 dots per inch and are scaled together at the end. Qt's default
// tab order is the order in which widgets are created, so moving a block here also changes the way
// the Tab key travels.
void TFormMainKlangor::createControls() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11); // Tahoma 8 pt at 96 dots per inch
    setFont(font);

    // Mnemonics ("&") are unique across the window and its menu bar.
    auto* fileMenu = menuBar()->addMenu(tr("&File"));
    Exit1 = fileMenu->addAction(tr("E&xit"), this, &TFormMainKlangor::Exit1Click);
    auto* helpMenu = menuBar()->addMenu(tr("&Help"));
    Homepage1 = helpMenu->addAction(tr("&Home Page..."), this, &TFormMainKlangor::Homepage1Click);
    About1 = helpMenu->addAction(tr("&About Klangor"), this, &TFormMainKlangor::About1Click);
    auto* debugMenu = menuBar()->addMenu(QStringLiteral("Debug"));
    // Hiding the menu's own action takes the entry off the menu bar; Filecount1 stays connected.
    debugMenu->menuAction()->setVisible(false);
    Filecount1 = debugMenu->addAction(QStringLiteral("File count?"), this,
                                      &TFormMainKlangor::Filecount1Click);

    auto* client = new QWidget(this);
    // Children placed with setGeometry add nothing to a size hint. This fixed size is what the
    // window's sizeHint() at the end of the method is built from, together with the menu bar.
    client->setFixedSize(660, 450);
    setCentralWidget(client);
    // Holds what must not change during a run, so that SetRunning can disable it as a whole. The
    // pictures, progress rows and buttons are children of the client instead, which keeps Cancel
    // usable while this panel is off.
    GroupBoxMain = new QWidget(client);
    GroupBoxMain->setObjectName(QStringLiteral("GroupBoxMain"));
    GroupBoxMain->setGeometry(0, 0, 660, 306);

    auto label = [](const QString& text, QWidget* parent, const QRect& r) {
        auto* l = new QLabel(text, parent);
        l->setGeometry(r);
        return l;
    };
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    // What a screen reader says for a control: its name (when its own text
    // doesn't give one: a box would be read out by its contents) and what
    // it does.
    auto describe = [](QWidget* w, const QString& name, const QString& description) {
        if (!name.isEmpty()) w->setAccessibleName(name);
        w->setAccessibleDescription(description);
    };
    // The path boxes end at 114 + 506 = 620, so a browse button starts 4 pixels after them and
    // ends at 624 + 28 = 652, 8 pixels short of the client's edge.
    auto browse = [&](const char* name, int top) {
        auto* b = new QPushButton(QStringLiteral("..."), GroupBoxMain);
        named(b, name);
        b->setGeometry(624, top, 28, 22);
        return b;
    };

    // The three path rows.
    label(tr("&Input file name:"), GroupBoxMain, {8, 10, 104, 18})
        ->setBuddy(ComboBoxInputFiles = new QComboBox(GroupBoxMain));
    named(ComboBoxInputFiles, "ComboBoxInputFiles");
    ComboBoxInputFiles->setEditable(true);
    // Without this, Enter in the box would add the typed text as another item, and the items are
    // the files waiting. The box's text can therefore differ from every item, which is why the
    // host has both InputText and InputItem.
    ComboBoxInputFiles->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxInputFiles->setMaxVisibleItems(48);
    ComboBoxInputFiles->setGeometry(114, 8, 506, 22);
    describe(ComboBoxInputFiles, tr("Input file name"),
             tr("The file or folder to convert; the list holds every file waiting."));
    Button9 = browse("Button9", 8);
    describe(Button9, tr("Browse for the input file"), tr("Opens a file to convert."));

    label(tr("Output fol&der:"), GroupBoxMain, {8, 38, 104, 18})
        ->setBuddy(ComboBoxOutputFolder = new QComboBox(GroupBoxMain));
    named(ComboBoxOutputFolder, "ComboBoxOutputFolder");
    ComboBoxOutputFolder->setEditable(true);
    ComboBoxOutputFolder->setInsertPolicy(QComboBox::NoInsert);
    ComboBoxOutputFolder->setMaxVisibleItems(static_cast<int>(kHistoryLength));
    ComboBoxOutputFolder->setGeometry(114, 36, 506, 22);
    describe(ComboBoxOutputFolder, tr("Output folder"),
             tr("Where the converted files go; empty puts them beside their sources."));
    Button1 = browse("Button1", 36);
    describe(Button1, tr("Browse for the output folder"), tr("Chooses the output folder."));

    label(tr("Output file &name:"), GroupBoxMain, {8, 66, 104, 18})
        ->setBuddy(EditOutputFileName = new QLineEdit(GroupBoxMain));
    named(EditOutputFileName, "EditOutputFileName");
    EditOutputFileName->setGeometry(114, 64, 506, 22);
    describe(EditOutputFileName, tr("Output file name"), tr("The name of the converted file."));
    ButtonSelectOutputFileName = browse("ButtonSelectOutputFileName", 64);
    describe(ButtonSelectOutputFileName, tr("Choose the output file name"),
             tr("Chooses the converted file's folder and name."));
    // A folder input shows what happens to its files here instead, on two
    // lines, as one line of the name box can't hold the text.
    LabelFolderStructure = label(QString(), GroupBoxMain, {114, 62, 538, 30});
    named(LabelFolderStructure, "LabelFolderStructure");
    LabelFolderStructure->setWordWrap(true);
    LabelFolderStructure->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    LabelFolderStructure->hide();

    // The source's attributes.
    auto* source = new QGroupBox(tr(" Source audio file's attributes: "), GroupBoxMain);
    source->setGeometry(8, 92, 644, 44);
    ImageStatus = new QLabel(source);
    named(ImageStatus, "ImageStatus");
    // Set at the unscaled icon size. The label's width is read back after scaling, so the icon is
    // drawn at the size the label really has.
    ImageStatus->setGeometry(10, 20, statusIconSize_, statusIconSize_);
    LabelSourceAttributes = label(tr("No file selected."), source, {32, 19, 604, 18});
    named(LabelSourceAttributes, "LabelSourceAttributes");

    // Format, attributes and options.
    auto* formats = new QGroupBox(tr(" Encode to format: "), GroupBoxMain);
    formats->setGeometry(8, 138, 140, 166);
    // applySettings reaches this group through RadioButtonMP3->group() to lift the exclusiveness
    // for a moment, so the buttons must stay in it.
    auto* formatGroup = new QButtonGroup(this);
    auto radio = [&](QRadioButton*& r, const char* name, const QString& text, int index) {
        r = new QRadioButton(text, formats);
        named(r, name);
        // Rows are 23 pixels apart: index 0 starts at 22 and index 5 at 22 + 5 * 23 = 137, ending
        // at 157 inside the 166 pixels of the box.
        r->setGeometry(10, 22 + index * 23, 126, 20);
        formatGroup->addButton(r);
        // One handler serves all six formats, since it reads the selected one from the controls.
        // clicked comes from the user and not from setChecked, so code that sets the buttons has
        // to call the handler itself, as FormCreate does.
        connect(r, &QRadioButton::clicked, this, &TFormMainKlangor::RadioButtonMP3Click);
    };
    radio(RadioButtonMP3, "RadioButtonMP3", tr("&MP3"), 0);
    radio(RadioButtonOpus, "RadioButtonOpus", tr("&Opus Audio Codec"), 1);
    radio(RadioButtonFlac, "RadioButtonFlac", tr("F&LAC"), 2);
    radio(RadioButtonOggVorbis, "RadioButtonOggVorbis", tr("O&gg Vorbis"), 3);
    radio(RadioButtonWAVPCM, "RadioButtonWAVPCM", tr("&WAV PCM"), 4);
    radio(RadioButtonMP4AAC, "RadioButtonMP4AAC", tr("MP&4/AAC"), 5);
    RadioButtonMP3->setChecked(true);
    for (QAbstractButton* r : formatGroup->buttons())
        describe(r, {}, tr("Converts to this format."));

    auto* attributes = new QGroupBox(tr(" Encoding audio attributes: "), GroupBoxMain);
    attributes->setGeometry(154, 138, 278, 166);
    CheckBoxAttributesSameAsSource = new QCheckBox(tr("Same as so&urce or best"), attributes);
    named(CheckBoxAttributesSameAsSource, "CheckBoxAttributesSameAsSource");
    CheckBoxAttributesSameAsSource->setGeometry(10, 22, 240, 20);
    CheckBoxAttributesSameAsSource->setChecked(true);
    describe(CheckBoxAttributesSameAsSource, {},
             tr("Keeps the source's rate, resolution and channels where the format allows."));
    connect(CheckBoxAttributesSameAsSource, &QCheckBox::clicked, this,
            &TFormMainKlangor::CheckBoxAttributesSameAsSourceClick);
    LabelSampleRate = label(tr("&Sample rate:"), attributes, {10, 52, 74, 18});
    named(LabelSampleRate, "LabelSampleRate");
    ComboBoxSampleRate = new QComboBox(attributes);
    LabelSampleRate->setBuddy(ComboBoxSampleRate);
    named(ComboBoxSampleRate, "ComboBoxSampleRate");
    ComboBoxSampleRate->setEditable(true);
    ComboBoxSampleRate->setInsertPolicy(QComboBox::NoInsert);
    for (const char* rate : kSampleRates)
        ComboBoxSampleRate->addItem(shownText(rate));
    // The first item added became the current one. The selection is taken back before the text is
    // set, because selecting -1 clears an editable box's text.
    ComboBoxSampleRate->setCurrentIndex(-1);
    ComboBoxSampleRate->setEditText(shownText(kSameAsSource));
    ComboBoxSampleRate->setGeometry(86, 50, 168, 22);
    describe(ComboBoxSampleRate, tr("Sample rate"),
             tr("The output's sample rate in hertz; any rate may be typed."));
    LabelHz = label(tr("Hz"), attributes, {257, 52, 18, 18});
    named(LabelHz, "LabelHz");
    LabelResolution = label(tr("&Resolution:"), attributes, {10, 82, 74, 18});
    named(LabelResolution, "LabelResolution");
    ComboBoxResolution = new QComboBox(attributes);
    LabelResolution->setBuddy(ComboBoxResolution);
    named(ComboBoxResolution, "ComboBoxResolution");
    // The settings store the position in this box and not its text, so the items must stay in the
    // order of kResolutions. The same holds for the bit rates below.
    for (const char* resolution : kResolutions)
        ComboBoxResolution->addItem(shownText(resolution));
    ComboBoxResolution->setGeometry(86, 80, 168, 22);
    describe(ComboBoxResolution, tr("Resolution"), tr("The output's sample format."));
    LabelChannels = label(tr("Chann&els:"), attributes, {10, 112, 74, 18});
    named(LabelChannels, "LabelChannels");
    SpinEditChannels = new QSpinBox(attributes);
    LabelChannels->setBuddy(SpinEditChannels);
    named(SpinEditChannels, "SpinEditChannels");
    SpinEditChannels->setRange(0, 256);
    SpinEditChannels->setToolTip(tr("Use channels = 0 for original channel count."));
    SpinEditChannels->setGeometry(86, 110, 64, 22);
    describe(SpinEditChannels, tr("Channels"), tr("Use channels = 0 for original channel count."));
    LabelChannelsHint =
        label(tr("Use channels = 0 for original channel count."), attributes, {10, 140, 262, 18});
    named(LabelChannelsHint, "LabelChannelsHint");

    auto* encoding = new QGroupBox(tr(" Encoding options: "), GroupBoxMain);
    encoding->setGeometry(438, 138, 214, 90);
    auto* bitRateLabel = label(tr("&Bit rate:"), encoding, {10, 22, 56, 18});
    ComboBoxBitRate = new QComboBox(encoding);
    bitRateLabel->setBuddy(ComboBoxBitRate);
    named(ComboBoxBitRate, "ComboBoxBitRate");
    for (const char* rate : kBitRates)
        ComboBoxBitRate->addItem(QString::fromLatin1(rate));
    ComboBoxBitRate->setCurrentIndex(2);
    ComboBoxBitRate->setGeometry(68, 20, 70, 22);
    describe(ComboBoxBitRate, tr("Bit rate"),
             tr("The bit rate of the lossy formats, in kilobits per second."));
    label(tr("kbps"), encoding, {142, 22, 40, 18});
    CheckBoxVBR = new QCheckBox(tr("&Variable bit rate"), encoding);
    named(CheckBoxVBR, "CheckBoxVBR");
    CheckBoxVBR->setGeometry(10, 46, 198, 18);
    describe(CheckBoxVBR, {}, tr("Lets the bit rate follow the music, at about the same quality."));
    CheckBoxNormalize = new QCheckBox(tr("Normali&ze audio volume"), encoding);
    named(CheckBoxNormalize, "CheckBoxNormalize");
    CheckBoxNormalize->setGeometry(10, 66, 198, 18);
    describe(CheckBoxNormalize, {}, tr("Raises or lowers each file to full level."));

    auto* options = new QGroupBox(tr(" Options: "), GroupBoxMain);
    options->setGeometry(438, 230, 214, 74);
    CheckBoxTransferTags = new QCheckBox(tr("&Transfer all tags"), options);
    named(CheckBoxTransferTags, "CheckBoxTransferTags");
    CheckBoxTransferTags->setGeometry(10, 18, 198, 18);
    CheckBoxTransferTags->setChecked(true);
    describe(CheckBoxTransferTags, {}, tr("Copies titles, artists, pictures and the rest over."));
    CheckBoxPreserveFileCreationTime = new QCheckBox(tr("&Preserve file creation time"), options);
    named(CheckBoxPreserveFileCreationTime, "CheckBoxPreserveFileCreationTime");
    CheckBoxPreserveFileCreationTime->setGeometry(10, 36, 198, 18);
    describe(CheckBoxPreserveFileCreationTime, {},
             tr("Gives the converted file its source's creation time."));
    CheckBoxPreserveFileChangedTime = new QCheckBox(tr("Preserve file &changed time"), options);
    named(CheckBoxPreserveFileChangedTime, "CheckBoxPreserveFileChangedTime");
    CheckBoxPreserveFileChangedTime->setGeometry(10, 54, 198, 18);
    describe(CheckBoxPreserveFileChangedTime, {},
             tr("Gives the converted file its source's modification time."));

    // Pictures and progress.
    ImageSource = new QLabel(client);
    named(ImageSource, "ImageSource");
    ImageSource->setGeometry(8, 312, 71, 71);
    ImageSource->setAlignment(Qt::AlignCenter);
    describe(ImageSource, tr("Source file type"), tr("The kind of file being converted."));
    auto* arrow = label(QStringLiteral("➟"), client, {80, 332, 24, 30});
    QFont arrowFont = arrow->font();
    arrowFont.setPixelSize(22);
    arrow->setFont(arrowFont);
    arrow->setAlignment(Qt::AlignCenter);
    arrow->setAccessibleName(tr("to"));
    ImageDestination = new QLabel(client);
    named(ImageDestination, "ImageDestination");
    ImageDestination->setGeometry(106, 312, 71, 71);
    ImageDestination->setAlignment(Qt::AlignCenter);
    describe(ImageDestination, tr("Output file type"), tr("The kind of file it becomes."));

    // A caption, its "Ready." text, and a bar below them.
    auto progressRow = [&](const QString& caption, int top, QLabel*& value, const char* valueName,
                           QProgressBar*& bar, const char* barName) {
        // The label and bar arrive as references to the members, which are filled in here. A row
        // takes 36 pixels: the caption and text at `top`, the bar 20 pixels lower and 16 high.
        label(caption, client, {188, top, 96, 18});
        value = label(tr("Ready."), client, {286, top, 366, 18});
        named(value, valueName);
        bar = new QProgressBar(client);
        named(bar, barName);
        bar->setGeometry(188, top + 20, 464, 16);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        // The accessible name is the translated caption without its colon, so a screen reader says
        // "Batch progress" for the bar.
        QString spoken = caption;
        spoken.remove(QLatin1Char(':'));
        bar->setAccessibleName(spoken);
    };
    progressRow(tr("Batch progress:"), 312, LabelBatchProgressValue, "LabelBatchProgressValue",
                ProgressBar2, "ProgressBar2");
    progressRow(tr("Task progress:"), 352, LabelTaskProgressValue, "LabelTaskProgressValue",
                ProgressBar1, "ProgressBar1");

    auto button = [&](QPushButton*& b, const char* name, const QString& text, int left) {
        b = new QPushButton(text, client);
        named(b, name);
        b->setGeometry(left, 414, 90, 28);
    };
    button(ButtonConvertAll, "ButtonConvertAll", tr("Convert &All"), 274);
    button(ButtonSkip, "ButtonSkip", tr("S&kip"), 368);
    button(ButtonConvert, "ButtonConvert", tr("Convert"), 462);
    button(Button3, "Button3", tr("Cancel"), 562);
    describe(ButtonConvertAll, {}, tr("Converts every file of the list, one after another."));
    describe(ButtonSkip, {}, tr("Takes the first file off the list without converting it."));
    describe(ButtonConvert, {}, tr("Converts the file shown. Enter does the same."));
    describe(Button3, {},
             tr("Stops the conversion; with none running, closes the window. Esc "
                "stops a conversion too."));
    // Enter converts, as in a dialog whose default button is Convert (see
    // keyPressEvent).
    ButtonConvert->setDefault(true);
    // A shortcut of the window and not a second way to click Button3: with no run under way Esc
    // does nothing, while the button would close the window.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, [this] {
        if (run_.EncodingInProgress) run_.Cancel();
    });

    connect(ButtonConvertAll, &QPushButton::clicked, this,
            &TFormMainKlangor::ButtonConvertAllClick);
    connect(ButtonSkip, &QPushButton::clicked, this, &TFormMainKlangor::ButtonSkipClick);
    connect(ButtonConvert, &QPushButton::clicked, this, &TFormMainKlangor::ButtonConvertClick);
    connect(Button3, &QPushButton::clicked, this, &TFormMainKlangor::Button3Click);
    connect(Button9, &QPushButton::clicked, this, &TFormMainKlangor::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &TFormMainKlangor::Button1Click);
    connect(ButtonSelectOutputFileName, &QPushButton::clicked, this,
            &TFormMainKlangor::ButtonSelectOutputFileNameClick);
    // Typing in the box; a pick from the list runs the select handler.
    connect(ComboBoxInputFiles->lineEdit(), &QLineEdit::textEdited, this,
            &TFormMainKlangor::ComboBoxInputFilesChange);
    // Files dropped anywhere on the window join the list, the text boxes
    // included, which would otherwise paste the path as text.
    for (QWidget* box : std::initializer_list<QWidget*>{
             ComboBoxInputFiles, ComboBoxInputFiles->lineEdit(), ComboBoxOutputFolder,
             ComboBoxOutputFolder->lineEdit(), EditOutputFileName, ComboBoxSampleRate,
             ComboBoxSampleRate->lineEdit()})
        box->setAcceptDrops(false);
    connect(ComboBoxInputFiles, &QComboBox::activated, this,
            &TFormMainKlangor::ComboBoxInputFilesSelect);

    // The size must be fixed before ScaleForm, which scales it along with the controls. A control
    // created after that call would keep its size for 96 dots per inch.
    setFixedSize(sizeHint());
    // Scaled once, at the program's resolution; the status icon follows.
    SetScreenResolution(ScaleForm(this, ScreenResolution()));
    // At 144 dots per inch, for instance, a label 16 pixels wide becomes 16 * 144 / 96 = 24 pixels
    // wide, and the icons are then drawn at 24.
    statusIconSize_ = ImageStatus->width();
}

// Brings the window to its starting state. The controls' own state is read first, so whatever
// LoadSettings leaves untouched keeps the defaults from createControls. The two click handlers
// follow by hand because applying settings sends no clicked signal. The paths come last:
// intakeRefresh reads the first one's attributes and derives its output name from the settings
// just applied.
void TFormMainKlangor::FormCreate(const QStringList& arguments) {
    setAcceptDrops(true);
    DirpanelFolder.DialogType = fsdtFolderDialog;
    DirpanelFolder.DialogGUID = QString::fromLatin1(kFolderDialogGuid);

    ConverterSettings settings = ReadSettings();
    LoadSettings(settings, files_.settings, files_.history);
    applySettings(settings);
    RadioButtonMP3Click();
    CheckBoxAttributesSameAsSourceClick();

    for (const char* plugin : kPlugins) {
        // BASS_UNICODE tells the audio layer that the name is UTF-16, so the text has to be
        // converted to match the flag. A plug-in that fails to load is passed over and the loop
        // goes on.
        const std::u16string name = QString::fromLatin1(plugin).toStdU16String();
        BASS_PluginLoad(name.c_str(), BASS_UNICODE);
    }
    // Device 0 is the audio layer's "no sound" device: nothing is played, and the window starts on
    // a machine without a sound card.
    BASS_Init(0, 44100, 0, nullptr, nullptr);

    for (const QString& path : arguments)
        appendInput(path);
    intakeRefresh(false);
}

// Queues the path as it is: one given twice is listed twice, and nothing checks that it exists. In
// an empty box the first item becomes current, but no handler runs for it; intakeRefresh does that
// part.
void TFormMainKlangor::appendInput(const QString& path) {
    ComboBoxInputFiles->addItem(path);
}

// Brings the window in line with the list after paths were added. The first item is shown again,
// so new paths wait behind the ones already there. With `withSelect` the handler of a user's pick
// runs too. ButtonConvertAll and ButtonSkip show from two items on.
void TFormMainKlangor::intakeRefresh(bool withSelect) {
    if (ComboBoxInputFiles->count() > 0) {
        ComboBoxInputFiles->setCurrentIndex(0);
        if (withSelect) ComboBoxInputFilesSelect();
    }
    const QString input = ComboBoxInputFiles->currentText();
    if (!input.isEmpty()) {
        // An output folder already chosen is kept. Otherwise the input's own folder is proposed:
        // "/music/a.wav" gives "/music/", and "/music/album/" is first cut to "/music/album",
        // which also gives "/music/". The size check leaves "/" as it is.
        if (ComboBoxOutputFolder->currentText().isEmpty()) {
            // A folder input written without a trailing "/" gives its parent.
            QString trimmed = input;
            while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
                trimmed.chop(1);
            ComboBoxOutputFolder->setEditText(folderPartOf(trimmed));
        }
        RadioButtonMP3Click();
        DisplayFilesAttributes(input);
    }
    const bool several = ComboBoxInputFiles->count() > 1;
    ButtonConvertAll->setVisible(several);
    ButtonSkip->setVisible(several);
    ComboBoxInputFilesChange();
    CheckBoxAttributesSameAsSourceClick();
}

// Takes paths from another process, one to a line; a record with another identifier is dropped
// before anything changes. The call is queued to the event loop, so it can run in the middle of a
// batch, when ProcessMessages lets events through, and make the list longer between two host
// calls. The clock started here is what TakeActivationToken checks.
void TFormMainKlangor::WMCopyData(uint64_t identifier, const QString& text) {
    if (identifier != kCopyDataIdentifier) return;
    bringToFront();
    lastHandOff_.start();
    for (const QString& line : CopyDataLines(text))
        appendInput(line);
    intakeRefresh(true);
}

// A token that comes first waits in activationToken_ for the bringToFront of the paths that
// follow. One that comes second finds lastHandOff_ still within kTokenPatience and brings the
// window forward now, as the earlier attempt had no token. lastHandOff_ is invalid until the first
// paths arrive, so a token alone raises nothing.
void TFormMainKlangor::TakeActivationToken(const QString& token) {
    activationToken_ = token;
    // The token and the paths travel on two connections, which may be
    // read in either order: paths that came just before are its own.
    if (lastHandOff_.isValid() && lastHandOff_.elapsed() < kTokenPatience) bringToFront();
}

// The token is moved out of activationToken_ and so serves a single activation; a later call
// without a new one just raises the window.
void TFormMainKlangor::bringToFront() {
    if (isMinimized()) showNormal();
    // On Wayland, Qt hands the token in XDG_ACTIVATION_TOKEN to the
    // compositor with the activation request, which is what lets a window
    // come forward at another program's request. It is set for that call
    // only, so programs the window starts later don't inherit it.
    const QString token = std::exchange(activationToken_, QString());
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (wayland && !token.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    raise();
    activateWindow();
    if (wayland) qunsetenv("XDG_ACTIVATION_TOKEN");
}

void TFormMainKlangor::keyPressEvent(QKeyEvent* event) {
    // Enter reaches the window when the control that has the focus passed
    // it on: the text boxes and the spin box have taken their value by
    // then, and the menu bar and an open list keep it for themselves.
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // A focused push button takes Enter for itself, as in a dialog.
    QPushButton* target = qobject_cast<QPushButton*>(focusWidget());
    // A disabled button gives way to Convert. Convert itself is disabled during a run, so Enter
    // then does nothing unless an enabled button, such as Cancel, has the focus. The event is
    // accepted in either case.
    if (!target || !target->isEnabled()) target = ButtonConvert;
    if (target->isEnabled() && target->isVisible()) target->click();
    event->accept();
}

void TFormMainKlangor::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Pictures drawn in the old colours would not read on the new ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        refreshPictures();
}

void TFormMainKlangor::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Drawn for the screen the window is on, and again when it moves to one
    // with another pixel ratio.
    if (QWindow* window = windowHandle(); window && !screenWatched_) {
        // windowHandle() is null until the native window has been made, so the connection can't be
        // set up in the constructor. The flag keeps a second show, after hiding for example, from
        // connecting again.
        connect(window, &QWindow::screenChanged, this, [this] { refreshPictures(); });
        screenWatched_ = true;
    }
    refreshPictures();
}

// Draws the three pictures again from what the window holds. The status icon uses the result
// stored by DisplayFilesAttributes, so a change of colours or screen doesn't read the source file
// again.
void TFormMainKlangor::refreshPictures() {
    if (!ImageStatus) return; // while the controls are being made
    // The fixed name takes the place of a source, so the picture of the selected format can be
    // shown with no input chosen.
    DisplayIcon(fromPath(GetOutputFileName(ReadSettings(), "KLNGIcon")), ImageDestination);
    const QString input = ComboBoxInputFiles->currentText();
    if (!input.isEmpty()) DisplayIcon(input, ImageSource);
    // False until a source has been looked at; the label stays blank until then.
    if (statusShown_)
        ImageStatus->setPixmap(
            StatusIcon(statusValid_ ? QStringLiteral("XOK") : QStringLiteral("XERROR"),
                       statusIconSize_, ImageStatus->devicePixelRatioF(), ImageStatus->palette()));
}

// Replaces the whole queue. The emptied box takes the first new item as current, but the output
// name and the attributes are left as they were; SourceChanged refreshes those.
void TFormMainKlangor::SetInputFilesList(const QStringList& list) {
    ComboBoxInputFiles->clear();
    ComboBoxInputFiles->addItems(list);
    const bool several = ComboBoxInputFiles->count() > 1;
    ButtonConvertAll->setVisible(several);
    ButtonSkip->setVisible(several);
}

void TFormMainKlangor::dragEnterEvent(QDragEnterEvent* event) {
    // Web links count as URLs too and pass here; dropEvent sorts out the ones that aren't local
    // files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFormMainKlangor::dropEvent(QDropEvent* event) {
    // Read before the loop, as appendInput changes the count. A drop without a single local file
    // returns before it is accepted.
    const bool wasEmpty = ComboBoxInputFiles->count() == 0;
    bool any = false;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile()) continue;
        appendInput(url.toLocalFile());
        any = true;
    }
    if (!any) return;
    event->acceptProposedAction();
    if (wasEmpty) intakeRefresh(true);
}

// Switches the output name row between its two forms for the current input text. For a folder the
// explanation is also put into the hidden name box, so ReadSettings returns that text as
// outputFileName. For a file RadioButtonMP3Click derives the name of the selected item again,
// which replaces a name typed by hand.
void TFormMainKlangor::ComboBoxInputFilesChange() {
    const bool folder = isFolder(ComboBoxInputFiles->currentText());
    if (folder) {
        EditOutputFileName->setText(tr(kFolderStructureText));
        LabelFolderStructure->setText(EditOutputFileName->text());
    }
    EditOutputFileName->setEnabled(!folder);
    ButtonSelectOutputFileName->setEnabled(!folder);
    // The text shows whole in the label, in place of the box and its button.
    EditOutputFileName->setVisible(!folder);
    ButtonSelectOutputFileName->setVisible(!folder);
    LabelFolderStructure->setVisible(folder);
    if (!folder) RadioButtonMP3Click();
}

// Runs for a pick from the list and, through intakeRefresh(true), after paths arrive.
// RadioButtonMP3Click is called here as well because ComboBoxInputFilesChange leaves it out for a
// folder, and the output picture must follow then too.
void TFormMainKlangor::ComboBoxInputFilesSelect() {
    const QString text = ComboBoxInputFiles->currentText();
    if (text.isEmpty()) return;
    RadioButtonMP3Click();
    ComboBoxInputFilesChange();
    DisplayFilesAttributes(text);
}

// Follows a change of format or input: updates the output picture, then derives the output name
// from the selected item, not from text typed over it. With no item selected it stops after the
// picture, so the encoder check below isn't reached either.
void TFormMainKlangor::RadioButtonMP3Click() {
    const ConverterSettings s = ReadSettings();
    DisplayIcon(fromPath(GetOutputFileName(s, "KLNGIcon")), ImageDestination);
    const int selected = ComboBoxInputFiles->currentIndex();
    if (selected < 0) return;
    const QString item = ComboBoxInputFiles->itemText(selected);
    // A folder keeps its folder-structure text in the name box.
    if (!isFolder(item))
        EditOutputFileName->setText(fileNamePartOf(fromPath(GetOutputFileName(s, toPath(item)))));
    if (SelectedFormat(s) == OutputFormat::Mp4Aac) {
        const AacEncoders found = FindAacEncoders();
        // One usable encoder of the two is enough. With neither, each one that gives a reason is
        // reported on stderr and in a message box, and the hint follows unless ProbeAacAddOn
        // answers true. Since other methods call this handler, the messages can also appear when
        // an input is chosen.
        if (!found.faac.usable && !found.qaac.usable) {
            for (const FoundEncoder* p : {&found.faac, &found.qaac})
                if (!p->reason.empty()) {
                    std::fprintf(stderr, "klangor: not used: %s\n", p->reason.c_str());
                    dialogs_.Message(this, QString::fromStdString(p->reason));
                }
            if (!ProbeAacAddOn()) dialogs_.AacHint(this);
        }
    }
}

// The controls for own attributes are enabled while the box is unticked. Disabled ones keep their
// values, and ReadSettings still returns them.
void TFormMainKlangor::CheckBoxAttributesSameAsSourceClick() {
    const bool own = !CheckBoxAttributesSameAsSource->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{
             LabelSampleRate, ComboBoxSampleRate, LabelHz, LabelResolution, ComboBoxResolution,
             LabelChannels, SpinEditChannels, LabelChannelsHint})
        w->setEnabled(own);
}

// `valid` is filled in by SourceAttributesText and selects the tick or the error icon. It is kept
// in statusValid_, and statusShown_ is set, so that refreshPictures can draw the same icon later.
void TFormMainKlangor::DisplayFilesAttributes(const QString& fileName) {
    DisplayIcon(fileName, ImageSource);
    bool valid = false;
    const std::string text = SourceAttributesText(toPath(fileName), valid);
    LabelSourceAttributes->setText(QString::fromStdString(text));
    statusShown_ = true;
    statusValid_ = valid;
    ImageStatus->setPixmap(StatusIcon(valid ? QStringLiteral("XOK") : QStringLiteral("XERROR"),
                                      statusIconSize_, ImageStatus->devicePixelRatioF(),
                                      ImageStatus->palette()));
}

// Browsing replaces the selected input and leaves the length of the list as it is; the file is
// appended when nothing is selected. An output folder already filled in is kept.
void TFormMainKlangor::Button4Click() {
    const std::optional<QString> chosen =
        dialogs_.OpenFile(this, ComboBoxInputFiles->currentText());
    if (!chosen) return;
    const int selected = ComboBoxInputFiles->currentIndex();
    if (selected < 0) {
        appendInput(*chosen);
        ComboBoxInputFiles->setCurrentIndex(ComboBoxInputFiles->count() - 1);
    } else {
        ComboBoxInputFiles->setItemText(selected, *chosen);
        ComboBoxInputFiles->setEditText(*chosen);
    }
    if (ComboBoxOutputFolder->currentText().isEmpty())
        ComboBoxOutputFolder->setEditText(folderPartOf(*chosen));
    DisplayFilesAttributes(ComboBoxInputFiles->currentText());
    RadioButtonMP3Click();
}

// The dialog starts at the folder in the box, and the box changes when Execute returns true, so
// cancelling keeps the old text.
void TFormMainKlangor::Button1Click() {
    DirpanelFolder.InitialDir = ComboBoxOutputFolder->currentText();
    if (DirpanelFolder.Execute(this)) ComboBoxOutputFolder->setEditText(DirpanelFolder.FileName);
}

// Splits the chosen path over two boxes: "/out/a.mp3" gives "/out/" as the folder and "a.mp3" as
// the name. The selected format isn't touched.
void TFormMainKlangor::ButtonSelectOutputFileNameClick() {
    const std::optional<QString> chosen = dialogs_.SaveFile(this, EditOutputFileName->text());
    if (!chosen) return;
    ComboBoxOutputFolder->setEditText(folderPartOf(*chosen));
    EditOutputFileName->setText(fileNamePartOf(*chosen));
}

// ConvertAll returns when the run is over. Until then ProcessMessages lets events through, so
// other handlers of this window can run inside this call. afterRun has to come second, as it may
// close the window.
void TFormMainKlangor::ButtonConvertAllClick() {
    run_.ConvertAll();
    afterRun();
}

void TFormMainKlangor::ButtonConvertClick() {
    run_.Convert();
    afterRun();
}

void TFormMainKlangor::ButtonSkipClick() {
    run_.Skip();
}

void TFormMainKlangor::Button3Click() {
    if (run_.EncodingInProgress)
        run_.Cancel();
    else
        close();
}

void TFormMainKlangor::Exit1Click() {
    close();
}

void TFormMainKlangor::Homepage1Click() {
    dialogs_.OpenUrl(QUrl(QString::fromLatin1(kHomePage)));
}

void TFormMainKlangor::About1Click() {
    dialogs_.About(this);
}

void TFormMainKlangor::Filecount1Click() {
    dialogs_.Message(this, QString::number(ComboBoxInputFiles->count()));
}

// The menu, Button3 and the frame's close button all end up here. When a run is cancelled,
// afterRun calls close() again once the run has returned; EncodingInProgress is no longer set by
// then and the event is accepted.
void TFormMainKlangor::closeEvent(QCloseEvent* event) {
    if (run_.EncodingInProgress) {
        // The engine is still calling back into this window: stop the run
        // and close once it has returned.
        run_.Cancel();
        closeAfterRun_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void TFormMainKlangor::afterRun() {
    if (!closeAfterRun_) return;
    // Cleared before the pause, because the events handled there can lead back into this method,
    // and the second call must not start a pause and a close of its own.
    closeAfterRun_ = false;
    // A moment for the last texts to be seen, then close.
    const QDeadlineTimer pause(100);
    while (!pause.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    close();
}

// Pairs each on/off setting with its button, for ReadSettings and applySettings alike, so one new
// line here covers both directions. The pointers are valid once createControls has run.
std::vector<std::pair<bool ConverterSettings::*, QAbstractButton*>>
TFormMainKlangor::switches() const {
    return {{&ConverterSettings::mp3, RadioButtonMP3},
            {&ConverterSettings::opus, RadioButtonOpus},
            {&ConverterSettings::flac, RadioButtonFlac},
            {&ConverterSettings::oggVorbis, RadioButtonOggVorbis},
            {&ConverterSettings::wavPcm, RadioButtonWAVPCM},
            {&ConverterSettings::mp4Aac, RadioButtonMP4AAC},
            {&ConverterSettings::attributesSameAsSource, CheckBoxAttributesSameAsSource},
            {&ConverterSettings::vbr, CheckBoxVBR},
            {&ConverterSettings::normalize, CheckBoxNormalize},
            {&ConverterSettings::transferTags, CheckBoxTransferTags},
            {&ConverterSettings::preserveCreationTime, CheckBoxPreserveFileCreationTime},
            {&ConverterSettings::preserveChangedTime, CheckBoxPreserveFileChangedTime}};
}

// Collects the state of the controls into a new record; nothing is cached, so each caller sees
// what the window shows at that moment. Controls that are disabled or hidden are read as well.
ConverterSettings TFormMainKlangor::ReadSettings() const {
    ConverterSettings s;
    for (const auto& [field, button] : switches())
        s.*field = button->isChecked();
    // The settings hold the rates' own texts, whatever language shows them.
    const QString rate = ComboBoxSampleRate->currentText();
    s.sampleRateText = rate == shownText(kSameAsSource) ? kSameAsSource : rate.toStdString();
    // The selected item's position; -1 for a typed value or none.
    s.sampleRateIndex = ComboBoxSampleRate->currentIndex();
    // Typing over a selected item leaves the box's index where it was. With item 3 selected and
    // "12345" typed, the index is still 3 but the texts differ, so it becomes -1 and the typed
    // text counts. When they agree, the text is replaced by the untranslated one from
    // kSampleRates.
    if (s.sampleRateIndex >= 0 && ComboBoxSampleRate->itemText(s.sampleRateIndex) != rate)
        s.sampleRateIndex = -1;
    if (s.sampleRateIndex >= 0)
        s.sampleRateText = kSampleRates[static_cast<size_t>(s.sampleRateIndex)];
    s.resolutionIndex = ComboBoxResolution->currentIndex();
    s.channels = SpinEditChannels->value();
    s.bitRateIndex = ComboBoxBitRate->currentIndex();
    s.outputFolder = toPath(ComboBoxOutputFolder->currentText());
    s.outputFileName = toPath(EditOutputFileName->text());
    // The history is kept in the box's items between saves, so it is read back from there in the
    // same order.
    for (int i = 0; i < ComboBoxOutputFolder->count(); ++i)
        s.outputFolderHistory.push_back(toPath(ComboBoxOutputFolder->itemText(i)));
    return s;
}

// Sets the controls without sending clicked, so the caller has to run the handlers that depend on
// them. The output folder's text, the file name and the inputs are left alone; of the folders only
// the history is shown.
void TFormMainKlangor::applySettings(const ConverterSettings& s) {
    // Exclusive buttons can't all be off; with no format selected none is.
    auto* group = RadioButtonMP3->group();
    group->setExclusive(false);
    for (const auto& [field, button] : switches())
        button->setChecked(s.*field);
    group->setExclusive(true);
    ComboBoxSampleRate->setCurrentIndex(s.sampleRateIndex);
    // Selecting -1 has just cleared the box, so a typed rate or "same as source" has to be put in
    // afterwards, the latter in the user's language.
    if (s.sampleRateIndex < 0)
        ComboBoxSampleRate->setEditText(s.sampleRateText == kSameAsSource
                                            ? shownText(kSameAsSource)
                                            : QString::fromStdString(s.sampleRateText));
    ComboBoxResolution->setCurrentIndex(s.resolutionIndex);
    SpinEditChannels->setValue(s.channels);
    ComboBoxBitRate->setCurrentIndex(s.bitRateIndex);
    showHistory(s.outputFolderHistory);
}

// Clearing the box wipes its text, and the first item added becomes current. With "/out/" shown
// and a history of "/a/" and "/b/", the box shows "/a/" after the loop, nothing after the -1, and
// "/out/" again at the end.
void TFormMainKlangor::showHistory(const std::vector<std::string>& folders) {
    // The box's items change; what it shows doesn't.
    const QString text = ComboBoxOutputFolder->currentText();
    ComboBoxOutputFolder->clear();
    for (const std::string& folder : folders)
        ComboBoxOutputFolder->addItem(fromPath(folder));
    ComboBoxOutputFolder->setCurrentIndex(-1);
    ComboBoxOutputFolder->setEditText(text);
}

// BatchHost

size_t TFormMainKlangor::InputCount() {
    return static_cast<size_t>(ComboBoxInputFiles->count());
}

// An index past the end gives an empty string, since itemText returns an empty text there.
std::string TFormMainKlangor::InputItem(size_t index) {
    return toPath(ComboBoxInputFiles->itemText(static_cast<int>(index)));
}

// What the box shows, which may have been typed and match none of the items.
std::string TFormMainKlangor::InputText() {
    return toPath(ComboBoxInputFiles->currentText());
}

// The next item moves up and is shown, replacing whatever text was in the box. With the list empty
// the box is left blank, so InputText returns an empty string. The output name and attributes
// don't follow until SourceChanged.
void TFormMainKlangor::RemoveInput(size_t index) {
    ComboBoxInputFiles->removeItem(static_cast<int>(index));
    ComboBoxInputFiles->setCurrentIndex(ComboBoxInputFiles->count() > 0 ? 0 : -1);
    if (ComboBoxInputFiles->count() == 0) ComboBoxInputFiles->setEditText(QString());
}

void TFormMainKlangor::SaveSettings() {
    ConverterSettings s = ReadSettings();
    // The namespace is needed: the bare name would find this method, which takes no arguments. The
    // record's history is shown after the call, so a change made to it while saving appears in the
    // box.
    klangor::SaveSettings(s, files_.settings, files_.history);
    showHistory(s.outputFolderHistory);
}

// At the end of a run the last stored values are painted first, whatever the interval says, so the
// bars don't stop short. Button3 isn't touched, as it is what cancels the run; Skip can be turned
// on separately through SetSkipEnabled.
void TFormMainKlangor::SetRunning(bool running) {
    if (!running) showProgress(true);
    GroupBoxMain->setEnabled(!running);
    ButtonConvertAll->setEnabled(!running);
    ButtonSkip->setEnabled(!running);
    ButtonConvert->setEnabled(!running);
}

void TFormMainKlangor::SetSkipEnabled(bool enabled) {
    ButtonSkip->setEnabled(enabled);
}

// Positions and estimates arrive with every percent of every file. They are
// shown four times a second (and at the start of each file and the end of
// a run): painting the labels at every percent made ten short files take
// 40 % longer than klangor-cli, and the eye doesn't follow faster than this.
// Events are still let through at every report, so Cancel answers at once.
void TFormMainKlangor::SetTaskPosition(int position) {
    progress_.taskPosition = position;
    progress_.dirty = true;
}

void TFormMainKlangor::SetBatchMaximum(int maximum) {
    // A range of 0 to 0 would make the bar a busy indicator.
    ProgressBar2->setMaximum(std::max(maximum, 1));
}

void TFormMainKlangor::SetBatchPosition(int position) {
    progress_.batchPosition = position;
    progress_.dirty = true;
}

void TFormMainKlangor::SetTaskText(const std::string& text) {
    showState(progress_.task, LabelTaskProgressValue, text);
}

void TFormMainKlangor::SetBatchText(const std::string& text) {
    showState(progress_.batch, LabelBatchProgressValue, text);
}

void TFormMainKlangor::SetTaskEstimate(const std::string& text) {
    progress_.task = {QString::fromStdString(text), true};
    progress_.dirty = true;
}

void TFormMainKlangor::SetBatchEstimate(const std::string& text) {
    progress_.batch = {QString::fromStdString(text), true};
    progress_.dirty = true;
}

void TFormMainKlangor::showState(PendingText& pending, QLabel* label, const std::string& text) {
    // A state ("Scanning folder...", "Completed.", ...) is shown at once,
    // and no estimate still pending paints over it.
    pending = {QString::fromStdString(text), false};
    label->setText(pending.text);
    // repaint() draws within this call, while setText alone would wait for the next round of
    // events, which may be a long scan away.
    label->repaint();
}

// Paints the stored values if there are new ones and the interval has passed, or at once with
// `now`. An early return leaves `dirty` set, so nothing is lost. At 250 ms, reports at 0, 100, 200
// and 260 ms paint the first and the fourth, and the fourth shows the newest values. An invalid
// clock, before the first paint and after ShowSource, counts as due.
void TFormMainKlangor::showProgress(bool now) {
    if (!progress_.dirty) return;
    if (!now && progress_.clock.isValid() && progress_.clock.elapsed() < kProgressPaintInterval)
        return;
    ProgressBar1->setValue(progress_.taskPosition);
    // A progress bar ignores a value above its maximum and would stay where it was. The smaller of
    // the two makes it full instead: with a maximum of 1, position 5 is shown as 1.
    ProgressBar2->setValue(std::min(progress_.batchPosition, ProgressBar2->maximum()));
    // A state text is already on its label, so just the estimates still have to be written.
    if (progress_.task.estimate) LabelTaskProgressValue->setText(progress_.task.text);
    if (progress_.batch.estimate) LabelBatchProgressValue->setText(progress_.batch.text);
    progress_.dirty = false;
    progress_.clock.start();
}

void TFormMainKlangor::ShowSource(const std::string& fileName) {
    DisplayIcon(fromPath(fileName), ImageSource);
    progress_.clock.invalidate(); // the new file's first report is shown
}

void TFormMainKlangor::SourceChanged() {
    ComboBoxInputFilesChange(); // a folder's text, or the name box again
    RadioButtonMP3Click();
    DisplayFilesAttributes(ComboBoxInputFiles->currentText());
}

bool TFormMainKlangor::ErrorBox(const std::string& text, const std::string& fileName,
                                bool canCancel) {
    // The file the error is about, on a line of its own under the message.
    QString shown = QString::fromStdString(text);
    if (!fileName.empty()) shown += QLatin1Char('\n') + fromPath(fileName);
    return dialogs_.ErrorBox(this, shown, canCancel);
}

void TFormMainKlangor::AacHint() {
    dialogs_.AacHint(this);
}

// The labels are updated first, so their paint events are handled in the same round. Clicks,
// closing, drops and handed-over paths are handled here too, inside the run: after this call the
// run may have been cancelled and the list may be longer.
void TFormMainKlangor::ProcessMessages() {
    showProgress(false);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Leaves a note for afterRun and doesn't close here, because the run that calls this is still
// working with the window.
void TFormMainKlangor::CloseWindow() {
    closeAfterRun_ = true;
}

} // namespace klangor::app
