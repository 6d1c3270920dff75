/*
 * Builds a small fixed-size dialog that explains where two encoders go and turns three labels into
 * clickable links. The constructor settles the folder once, places the controls at design
 * coordinates and then has the whole form scaled. Mouse events on the labels arrive in
 * eventFilter, which tells the links apart by object name and calls the matching click method.
 * Those methods hand a URL to the Dialogs reference, which does the opening.
 */
#include "aac_hint_form.hpp"

#include "dialogs.hpp"
#include "driver/aac_encoders.hpp"
#include "form_scaling.hpp"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

namespace klangor::app {

// The text is turned into UTF-8 and percent-encoded, so "faac download" ends as
// "q=faac%20download". The encoded form is plain ASCII, which is why fromLatin1 loses nothing.
QUrl SearchUrl(const QString& text) {
    // Every reserved character is escaped, "&" and "+" and "#" included.
    return QUrl(QStringLiteral("https://www.google.com/search?q=") +
                    QString::fromLatin1(QUrl::toPercentEncoding(text)),
                QUrl::StrictMode);
}

// Only a reference to `dialogs` is kept, so that object must outlive the form.
TFormAACHint::TFormAACHint(Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs),
      folder_(FolderForNewEncoders(EncodersFolder(), UserEncodersFolder())) {
    setObjectName(QStringLiteral("FormAACHint"));
    setWindowTitle(tr("AAC/MP4 Hints"));
    setFixedSize(465, 280);

    auto* group = new QGroupBox(tr(" Information: "), this);
    group->setGeometry(8, 8, 449, 226);
    auto* picture = new QLabel(group);
    picture->setGeometry(12, 24, 48, 48);

    const QString folder = QString::fromStdString(folder_);
    auto* text =
        new QLabel(tr("    Because of licensing issues AAC/MP4 encoding is not enabled by default. "
                      "Download 'faac' and/or 'qaac' and copy into the app.'s 'Encoders' folder "
                      "(eg. '%1') and AAC/MP4 encoding option will be enabled.")
                       .arg(folder),
                   group);
    text->setObjectName(QStringLiteral("LabelHint"));
    text->setWordWrap(true);
    text->setGeometry(70, 20, 368, 96);
    auto* intro = new QLabel(tr("You can use the links below to obtain these encoders:"), group);
    intro->setGeometry(12, 122, 426, 18);

    // The object names are the keys eventFilter compares, so they must match there. A further link
    // needs its own branch, since a name it doesn't know opens the folder.
    link(QStringLiteral("LabelSearchGoogleForfaac"), tr("Search Google for faac"), 146);
    link(QStringLiteral("LabelSearchGoogleForqaac"), tr("Search Google for qaac"), 168);
    link(QStringLiteral("LabelToolsFolder"), tr("Open the folder where to put these encoders"),
         190);

    auto* ok = new QPushButton(tr("OK"), this);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setGeometry(370, 244, 87, 26);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &TFormAACHint::Button1Click);

    // Scaling multiplies the geometry already set, so it comes after the last control is placed.
    // At 144 dots per inch, if the monitor has room, 465 by 280 becomes 698 by 420.
    ScaleForm(this, ScreenResolution());
    // Drawn at the picture's scaled size and the screen's pixel ratio, so
    // it is not stretched from the 48-pixel design.
    picture->setPixmap(style()
                           ->standardIcon(QStyle::SP_MessageBoxInformation)
                           .pixmap(picture->size(), picture->devicePixelRatioF()));
}

// The group box is looked up among the form's children, so it must exist before the first call.
// Positions are relative to that box, not to the form.
QLabel* TFormAACHint::link(const QString& objectName, const QString& text, int top) {
    auto* label = new QLabel(text, findChild<QGroupBox*>());
    label->setObjectName(objectName);
    label->setGeometry(12, top, 426, 18);
    label->setCursor(Qt::PointingHandCursor);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Link));
    label->setPalette(palette);
    label->installEventFilter(this);
    return label;
}

bool TFormAACHint::eventFilter(QObject* watched, QEvent* event) {
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::Leave: {
        // Underlined while the pointer is over the link.
        QFont font = label->font();
        font.setUnderline(event->type() == QEvent::Enter);
        label->setFont(font);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (label->objectName() == QLatin1String("LabelSearchGoogleForfaac"))
            LabelSearchGoogleForfaacClick();
        else if (label->objectName() == QLatin1String("LabelSearchGoogleForqaac"))
            LabelSearchGoogleForqaacClick();
        else
            LabelToolsFolderClick();
        // The release ends here and is not passed on to the label; hover events still reach it
        // through the base class.
        return true;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormAACHint::Button1Click() {
    accept();
}

void TFormAACHint::LabelSearchGoogleForfaacClick() {
    dialogs_.OpenUrl(SearchUrl(QStringLiteral("faac download")));
}

void TFormAACHint::LabelSearchGoogleForqaacClick() {
    dialogs_.OpenUrl(SearchUrl(QStringLiteral("qaac download")));
}

void TFormAACHint::LabelToolsFolderClick() {
    // The user's folder may not be there yet; the program's is left as it is.
    if (folder_ != EncodersFolder()) MakeEncodersFolder(folder_);
    // fromLocalFile escapes characters such as "#" and "%", which would cut or change the path if
    // it were parsed as a URL.
    dialogs_.OpenUrl(QUrl::fromLocalFile(QString::fromStdString(folder_)));
}

} // namespace klangor::app
