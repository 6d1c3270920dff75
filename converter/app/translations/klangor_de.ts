<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AboutBox</name>
    <message>
        <source>Klangor %1</source>
        <translation>Klangor %1</translation>
    </message>
    <message>
        <source>Licensed under the GNU General Public License, version 3 or later. It comes with no warranty.</source>
        <translation>Lizenziert unter der GNU General Public License, Version 3 oder später. Ohne jede Gewährleistung.</translation>
    </message>
    <message>
        <source>Built on:</source>
        <translation>Aufgebaut auf:</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Audio files</source>
        <translation>Audiodateien</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>About Klangor</source>
        <translation>Über Klangor</translation>
    </message>
</context>
<context>
    <name>klangor</name>
    <message>
        <source>%1 could not be loaded.</source>
        <translation>%1 konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Error: %1</source>
        <translation>Fehler: %1</translation>
    </message>
    <message>
        <source>Unknown format</source>
        <translation>Unbekanntes Format</translation>
    </message>
    <message>
        <source>Convert all audio files in folder and sub-folders mode.</source>
        <translation>Alle Audiodateien im Ordner und in den Unterordnern werden konvertiert.</translation>
    </message>
    <message>
        <source>Cue sheet: %1</source>
        <translation>Cue-Sheet: %1</translation>
    </message>
    <message>
        <source>Cue sheet of %1 tracks: %2</source>
        <translation>Cue-Sheet mit %1 Titeln: %2</translation>
    </message>
    <message>
        <source>Unknown file format.</source>
        <translation>Unbekanntes Dateiformat.</translation>
    </message>
    <message>
        <source>%1 MHz, %2 channels, %3 bits, %4, %5</source>
        <translation>%1 MHz, %2 Kanäle, %3 Bit, %4, %5</translation>
    </message>
    <message>
        <source>%1 Hz, %2 channels, %3 bits, %4, %5</source>
        <translation>%1 Hz, %2 Kanäle, %3 Bit, %4, %5</translation>
    </message>
    <message>
        <source>Success.</source>
        <translation>Erfolgreich.</translation>
    </message>
    <message>
        <source>Unknown error occured or catastrophic failure.</source>
        <translation>Ein unbekannter oder schwerwiegender Fehler ist aufgetreten.</translation>
    </message>
    <message>
        <source>liblame_enc.so could not be loaded.</source>
        <translation>liblame_enc.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbass.so could not be loaded.</source>
        <translation>libbass.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbassmix.so could not be loaded.</source>
        <translation>libbassmix.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbassenc_opus.so could not be loaded.</source>
        <translation>libbassenc_opus.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbassenc_flac.so could not be loaded.</source>
        <translation>libbassenc_flac.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbassenc_ogg.so could not be loaded.</source>
        <translation>libbassenc_ogg.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>libbass_fx.so could not be loaded.</source>
        <translation>libbass_fx.so konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Input file could not be opened.</source>
        <translation>Die Eingabedatei konnte nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Output file could not be created.</source>
        <translation>Die Ausgabedatei konnte nicht erstellt werden.</translation>
    </message>
    <message>
        <source>Parameters specified are invalid.</source>
        <translation>Die angegebenen Parameter sind ungültig.</translation>
    </message>
    <message>
        <source>%1 day %2</source>
        <translation>%1 Tag %2</translation>
    </message>
    <message>
        <source>%1 days %2</source>
        <translation>%1 Tage %2</translation>
    </message>
    <message>
        <source>Estimated remaining time: %1, %2%</source>
        <translation>Geschätzte Restzeit: %1, %2 %</translation>
    </message>
    <message>
        <source>Aborted by user request.</source>
        <translation>Auf Wunsch abgebrochen.</translation>
    </message>
    <message>
        <source>Completed.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>Scanning folder...</source>
        <translation>Ordner wird durchsucht...</translation>
    </message>
    <message>
        <source>Same as source or best</source>
        <translation>Wie die Quelle</translation>
    </message>
    <message>
        <source>32 bit float</source>
        <translation>32 Bit Gleitkomma</translation>
    </message>
    <message>
        <source>32 bit integer</source>
        <translation>32 Bit Ganzzahl</translation>
    </message>
    <message>
        <source>24 bit integer</source>
        <translation>24 Bit Ganzzahl</translation>
    </message>
    <message>
        <source>16 bit integer</source>
        <translation>16 Bit Ganzzahl</translation>
    </message>
    <message>
        <source>8 bit integer</source>
        <translation>8 Bit Ganzzahl</translation>
    </message>
    <message>
        <source>%1 leads nowhere.</source>
        <translation>%1 führt ins Leere.</translation>
    </message>
    <message>
        <source>%1 is not a regular file.</source>
        <translation>%1 ist keine gewöhnliche Datei.</translation>
    </message>
    <message>
        <source>%1 is not executable.</source>
        <translation>%1 ist nicht ausführbar.</translation>
    </message>
    <message>
        <source>%1 must belong to you or to root and must not be writable by group or others.</source>
        <translation>%1 muss Ihnen oder root gehören und darf für Gruppe und andere nicht beschreibbar sein.</translation>
    </message>
    <message>
        <source>The folder %1 must belong to you or to root and must not be writable by group or others.</source>
        <translation>Der Ordner %1 muss Ihnen oder root gehören und darf für Gruppe und andere nicht beschreibbar sein.</translation>
    </message>
    <message>
        <source>MO3 Music Module</source>
        <translation>MO3-Musikmodul</translation>
    </message>
    <message>
        <source>Core Audio Codec</source>
        <translation>Core-Audio-Codec</translation>
    </message>
    <message>
        <source>Media Foundation Codec</source>
        <translation>Media-Foundation-Codec</translation>
    </message>
    <message>
        <source>Windows Media Audio</source>
        <translation>Windows Media Audio</translation>
    </message>
    <message>
        <source>Direct Stream Digital</source>
        <translation>Direct Stream Digital</translation>
    </message>
    <message>
        <source>Music Module</source>
        <translation>Musikmodul</translation>
    </message>
    <message>
        <source>MTM Music Module</source>
        <translation>MTM-Musikmodul</translation>
    </message>
    <message>
        <source>Scream Tracker Music Module</source>
        <translation>Scream-Tracker-Musikmodul</translation>
    </message>
    <message>
        <source>XM Music Module</source>
        <translation>XM-Musikmodul</translation>
    </message>
    <message>
        <source>IT Music Module</source>
        <translation>IT-Musikmodul</translation>
    </message>
    <message>
        <source>Wave</source>
        <translation>Wave</translation>
    </message>
    <message>
        <source>Wave PCM</source>
        <translation>Wave PCM</translation>
    </message>
    <message>
        <source>Wave float</source>
        <translation>Wave Gleitkomma</translation>
    </message>
</context>
<context>
    <name>klangor::app::TFormAACHint</name>
    <message>
        <source>AAC/MP4 Hints</source>
        <translation>Hinweise zu AAC/MP4</translation>
    </message>
    <message>
        <source> Information: </source>
        <translation> Information: </translation>
    </message>
    <message>
        <source>    Because of licensing issues AAC/MP4 encoding is not enabled by default. Download &apos;faac&apos; and/or &apos;qaac&apos; and copy into the app.&apos;s &apos;Encoders&apos; folder (eg. &apos;%1&apos;) and AAC/MP4 encoding option will be enabled.</source>
        <translation>    Aus Lizenzgründen ist die Kodierung in AAC/MP4 nicht von Haus aus verfügbar. Laden Sie &apos;faac&apos; und/oder &apos;qaac&apos; herunter und kopieren Sie sie in den Ordner &apos;Encoders&apos; des Programms (z. B. &apos;%1&apos;); dann steht AAC/MP4 zur Wahl.</translation>
    </message>
    <message>
        <source>You can use the links below to obtain these encoders:</source>
        <translation>Über diese Verweise finden Sie die Encoder:</translation>
    </message>
    <message>
        <source>Search Google for faac</source>
        <translation>Bei Google nach faac suchen</translation>
    </message>
    <message>
        <source>Search Google for qaac</source>
        <translation>Bei Google nach qaac suchen</translation>
    </message>
    <message>
        <source>Open the folder where to put these encoders</source>
        <translation>Den Ordner für diese Encoder öffnen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>klangor::app::TFormMainKlangor</name>
    <message>
        <source>Source audio files will be converted to the specified output folder with folder structure maintained.</source>
        <translation>Die Audiodateien werden unter Beibehaltung der Ordnerstruktur in den angegebenen Ausgabeordner konvertiert.</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Home Page...</source>
        <translation>&amp;Homepage...</translation>
    </message>
    <message>
        <source>&amp;About Klangor</source>
        <translation>Ü&amp;ber Klangor</translation>
    </message>
    <message>
        <source>&amp;Input file name:</source>
        <translation>&amp;Eingabedatei:</translation>
    </message>
    <message>
        <source>Input file name</source>
        <translation>Eingabedatei</translation>
    </message>
    <message>
        <source>The file or folder to convert; the list holds every file waiting.</source>
        <translation>Die zu konvertierende Datei oder der Ordner; die Liste enthält alle wartenden Dateien.</translation>
    </message>
    <message>
        <source>Browse for the input file</source>
        <translation>Eingabedatei auswählen</translation>
    </message>
    <message>
        <source>Opens a file to convert.</source>
        <translation>Öffnet eine zu konvertierende Datei.</translation>
    </message>
    <message>
        <source>Output fol&amp;der:</source>
        <translation>A&amp;usgabeordner:</translation>
    </message>
    <message>
        <source>Output folder</source>
        <translation>Ausgabeordner</translation>
    </message>
    <message>
        <source>Where the converted files go; empty puts them beside their sources.</source>
        <translation>Wohin die konvertierten Dateien kommen; leer legt sie neben ihre Quellen.</translation>
    </message>
    <message>
        <source>Browse for the output folder</source>
        <translation>Ausgabeordner auswählen</translation>
    </message>
    <message>
        <source>Chooses the output folder.</source>
        <translation>Wählt den Ausgabeordner.</translation>
    </message>
    <message>
        <source>Output file &amp;name:</source>
        <translation>Datei&amp;name:</translation>
    </message>
    <message>
        <source>Output file name</source>
        <translation>Name der Ausgabedatei</translation>
    </message>
    <message>
        <source>The name of the converted file.</source>
        <translation>Der Name der konvertierten Datei.</translation>
    </message>
    <message>
        <source>Choose the output file name</source>
        <translation>Name der Ausgabedatei wählen</translation>
    </message>
    <message>
        <source>Chooses the converted file&apos;s folder and name.</source>
        <translation>Wählt Ordner und Namen der konvertierten Datei.</translation>
    </message>
    <message>
        <source> Source audio file&apos;s attributes: </source>
        <translation> Eigenschaften der Quelldatei: </translation>
    </message>
    <message>
        <source>No file selected.</source>
        <translation>Keine Datei ausgewählt.</translation>
    </message>
    <message>
        <source> Encode to format: </source>
        <translation> Zielformat: </translation>
    </message>
    <message>
        <source>&amp;MP3</source>
        <translation>&amp;MP3</translation>
    </message>
    <message>
        <source>&amp;Opus Audio Codec</source>
        <translation>&amp;Opus Audio Codec</translation>
    </message>
    <message>
        <source>F&amp;LAC</source>
        <translation>F&amp;LAC</translation>
    </message>
    <message>
        <source>O&amp;gg Vorbis</source>
        <translation>O&amp;gg Vorbis</translation>
    </message>
    <message>
        <source>&amp;WAV PCM</source>
        <translation>&amp;WAV PCM</translation>
    </message>
    <message>
        <source>MP&amp;4/AAC</source>
        <translation>MP&amp;4/AAC</translation>
    </message>
    <message>
        <source>Converts to this format.</source>
        <translation>Konvertiert in dieses Format.</translation>
    </message>
    <message>
        <source> Encoding audio attributes: </source>
        <translation> Audioeigenschaften: </translation>
    </message>
    <message>
        <source>Same as so&amp;urce or best</source>
        <translation>Wie die &amp;Quelle oder bestmöglich</translation>
    </message>
    <message>
        <source>Keeps the source&apos;s rate, resolution and channels where the format allows.</source>
        <translation>Behält Samplerate, Auflösung und Kanäle der Quelle bei, soweit das Format es erlaubt.</translation>
    </message>
    <message>
        <source>&amp;Sample rate:</source>
        <translation>Sam&amp;plerate:</translation>
    </message>
    <message>
        <source>Sample rate</source>
        <translation>Samplerate</translation>
    </message>
    <message>
        <source>The output&apos;s sample rate in hertz; any rate may be typed.</source>
        <translation>Die Samplerate der Ausgabe in Hertz; jede Rate kann eingetippt werden.</translation>
    </message>
    <message>
        <source>Hz</source>
        <translation>Hz</translation>
    </message>
    <message>
        <source>&amp;Resolution:</source>
        <translation>Au&amp;flösung:</translation>
    </message>
    <message>
        <source>Resolution</source>
        <translation>Auflösung</translation>
    </message>
    <message>
        <source>The output&apos;s sample format.</source>
        <translation>Das Sampleformat der Ausgabe.</translation>
    </message>
    <message>
        <source>Chann&amp;els:</source>
        <translation>&amp;Kanäle:</translation>
    </message>
    <message>
        <source>Use channels = 0 for original channel count.</source>
        <translation>Kanäle = 0 behält die Kanalzahl der Quelle.</translation>
    </message>
    <message>
        <source>Channels</source>
        <translation>Kanäle</translation>
    </message>
    <message>
        <source> Encoding options: </source>
        <translation> Kodierung: </translation>
    </message>
    <message>
        <source>&amp;Bit rate:</source>
        <translation>&amp;Bitrate:</translation>
    </message>
    <message>
        <source>Bit rate</source>
        <translation>Bitrate</translation>
    </message>
    <message>
        <source>The bit rate of the lossy formats, in kilobits per second.</source>
        <translation>Die Bitrate der verlustbehafteten Formate in Kilobit pro Sekunde.</translation>
    </message>
    <message>
        <source>kbps</source>
        <translation>kbit/s</translation>
    </message>
    <message>
        <source>&amp;Variable bit rate</source>
        <translation>&amp;Variable Bitrate</translation>
    </message>
    <message>
        <source>Lets the bit rate follow the music, at about the same quality.</source>
        <translation>Lässt die Bitrate der Musik folgen, bei etwa gleicher Qualität.</translation>
    </message>
    <message>
        <source>Normali&amp;ze audio volume</source>
        <translation>Lautstärke normali&amp;sieren</translation>
    </message>
    <message>
        <source>Raises or lowers each file to full level.</source>
        <translation>Hebt oder senkt jede Datei auf Vollaussteuerung.</translation>
    </message>
    <message>
        <source> Options: </source>
        <translation> Optionen: </translation>
    </message>
    <message>
        <source>&amp;Transfer all tags</source>
        <translation>Alle &amp;Tags übernehmen</translation>
    </message>
    <message>
        <source>Copies titles, artists, pictures and the rest over.</source>
        <translation>Übernimmt Titel, Interpreten, Bilder und alles Weitere.</translation>
    </message>
    <message>
        <source>&amp;Preserve file creation time</source>
        <translation>E&amp;rstellungszeit beibehalten</translation>
    </message>
    <message>
        <source>Gives the converted file its source&apos;s creation time.</source>
        <translation>Gibt der konvertierten Datei die Erstellungszeit der Quelle.</translation>
    </message>
    <message>
        <source>Preserve file &amp;changed time</source>
        <translation>Änderungs&amp;zeit beibehalten</translation>
    </message>
    <message>
        <source>Gives the converted file its source&apos;s modification time.</source>
        <translation>Gibt der konvertierten Datei die Änderungszeit der Quelle.</translation>
    </message>
    <message>
        <source>Source file type</source>
        <translation>Typ der Quelldatei</translation>
    </message>
    <message>
        <source>The kind of file being converted.</source>
        <translation>Die Art der Datei, die konvertiert wird.</translation>
    </message>
    <message>
        <source>to</source>
        <translation>nach</translation>
    </message>
    <message>
        <source>Output file type</source>
        <translation>Typ der Ausgabedatei</translation>
    </message>
    <message>
        <source>The kind of file it becomes.</source>
        <translation>Die Art der Datei, die entsteht.</translation>
    </message>
    <message>
        <source>Ready.</source>
        <translation>Bereit.</translation>
    </message>
    <message>
        <source>Batch progress:</source>
        <translation>Gesamt:</translation>
    </message>
    <message>
        <source>Task progress:</source>
        <translation>Datei:</translation>
    </message>
    <message>
        <source>Convert &amp;All</source>
        <translation>&amp;Alle</translation>
    </message>
    <message>
        <source>S&amp;kip</source>
        <translation>&amp;Überspringen</translation>
    </message>
    <message>
        <source>Convert</source>
        <translation>Konvertieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Converts every file of the list, one after another.</source>
        <translation>Konvertiert alle Dateien der Liste nacheinander.</translation>
    </message>
    <message>
        <source>Takes the first file off the list without converting it.</source>
        <translation>Nimmt die erste Datei ohne Konvertieren von der Liste.</translation>
    </message>
    <message>
        <source>Converts the file shown. Enter does the same.</source>
        <translation>Konvertiert die angezeigte Datei. Die Eingabetaste tut dasselbe.</translation>
    </message>
    <message>
        <source>Stops the conversion; with none running, closes the window. Esc stops a conversion too.</source>
        <translation>Bricht die Konvertierung ab; läuft keine, schließt es das Fenster. Auch Esc bricht eine Konvertierung ab.</translation>
    </message>
</context>
</TS>
