// Every text the window shows, its form's and its catalogue's, has a glyph for
// each character in the fonts Qt really draws it with, fallbacks included. On a
// machine without a font with Chinese glyphs they show as blanks or boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QGlyphRun>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QRawFont>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>
#include <memory>

#include "app/captions.h"
#include "app/widget.h"
#include "texts/messages.h"

using namespace sortivo;

namespace {

// The shared catalogue and the window's own captions.
const QStringList catalogueHeaders = {QStringLiteral(SORTIVO_MESSAGES_HEADER),
                                      QStringLiteral(SORTIVO_CAPTIONS_HEADER)};
// Lists nothing but the DejaVu fonts, which have no Chinese glyphs.
const QString latinOnlyFontConfig = QStringLiteral(SORTIVO_TEST_DATA "/fonts/dejavu-only.conf");

struct CatalogueText {
    QString name;
    QString text;
};

struct FormText {
    QString tag;  // object name and property
    QString text;
    QFont font;  // the widget's own
};

// C escapes the catalogue may use; anything else is refused rather than misread.
bool unescape(const QString &literal, QString *text) {
    for (int i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\') {
            text->append(literal[i]);
            continue;
        }
        if (++i == literal.size()) return false;
        switch (literal[i].unicode()) {
            case '\\':
                text->append('\\');
                break;
            case '"':
                text->append('"');
                break;
            case 'n':
                text->append('\n');
                break;
            case 't':
                text->append('\t');
                break;
            default:
                return false;
        }
    }
    return true;
}

// The catalogue as a header spells it: `inline constexpr char name[] = "..." "...";`
// with the adjacent literals joined, as the compiler joins them.
QVector<CatalogueText> readCatalogue(const QString &path, QString *error) {
    QFile header(path);
    if (!header.open(QIODevice::ReadOnly)) {
        *error = "cannot read " + path;
        return {};
    }
    const QString source = QString::fromUtf8(header.readAll());
    static const QRegularExpression entry(
        R"re(inline\s+constexpr\s+char\s+(\w+)\[\]\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+);)re");
    static const QRegularExpression literal(R"re("((?:[^"\\]|\\.)*)")re");
    QVector<CatalogueText> catalogue;
    for (auto match = entry.globalMatch(source); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        CatalogueText item{found.captured(1), {}};
        for (auto piece = literal.globalMatch(found.captured(2)); piece.hasNext();) {
            if (!unescape(piece.next().captured(1), &item.text)) {
                *error = "unknown escape in " + item.name;
                return {};
            }
        }
        catalogue.append(item);
    }
    const int declared = source.count(QRegularExpression(R"(\bconstexpr\s+char\b)"));
    if (catalogue.size() != declared)
        *error =
            QString("read %1 texts, %3 declares %2").arg(catalogue.size()).arg(declared).arg(path);
    return catalogue;
}

// Lays the text out as a widget does; QTextLayout picks the fallback font per
// character, and a character that no font has gets glyph 0. False when one did,
// with the family of the font that lacked it.
bool drawsEveryCharacter(const QString &text, const QFont &font, QString *lackingFont) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) {
        *lackingFont = QStringLiteral("(nothing laid out)");
        return false;
    }
    for (const QGlyphRun &run : runs) {
        if (run.glyphIndexes().contains(0)) {
            *lackingFont = run.rawFont().familyName();
            return false;
        }
    }
    return true;
}

// Empty when every character is drawn; otherwise the missing characters, each
// with the font that lacked it.
QString missingGlyphs(const QString &text, const QFont &font) {
    QString lackingFont;
    if (drawsEveryCharacter(text, font, &lackingFont)) return {};
    QStringList missing;
    for (const uint codePoint : text.toUcs4()) {
        const QString character = QString::fromUcs4(&codePoint, 1);
        if (!drawsEveryCharacter(character, font, &lackingFont))
            missing << QString("%1 (U+%2) in \"%3\"")
                           .arg(character,
                                QString::number(codePoint, 16).toUpper().rightJustified(4, '0'),
                                lackingFont);
    }
    if (missing.isEmpty()) missing << "a glyph of the whole text in \"" + lackingFont + '"';
    return missing.join(", ");
}

// Han characters, and the CJK punctuation that only Chinese fonts draw (the
// enumeration comma 、 alone is a text of the catalogue).
bool hasHan(const QString &text) {
    for (const uint codePoint : text.toUcs4()) {
        if (QChar::script(codePoint) == QChar::Script_Han) return true;
        if (codePoint >= 0x3000 && codePoint <= 0x303f) return true;
    }
    return false;
}

}  // namespace

class TestFonts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void catalogueIsRead_data();
    void catalogueIsRead();
    void missingGlyphIsSeen();

    void formTextsHaveGlyphs_data();
    void formTextsHaveGlyphs();
    void catalogueTextsHaveGlyphs_data();
    void catalogueTextsHaveGlyphs();

    void checksFailWithoutChineseFont();

private:
    // Every distinct font the window's widgets and its message boxes use.
    QList<QFont> windowFonts() const;

    QTemporaryDir home;
    std::unique_ptr<Widget> window;
    QVector<CatalogueText> catalogue;
    QString catalogueError;
    QVector<FormText> formTexts;
};

void TestFonts::initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", QFile::encodeName(home.path()));  // the window creates Documents/Sortivo
    window = std::make_unique<Widget>();
    for (const QString &header : catalogueHeaders) {
        catalogue += readCatalogue(header, &catalogueError);
        if (!catalogueError.isEmpty()) break;
    }

    const auto add = [this](QWidget *widget, const char *property, const QString &text) {
        if (!text.isEmpty())
            formTexts.append({widget->objectName() + '.' + property, text, widget->font()});
    };
    add(window.get(), "windowTitle", window->windowTitle());
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(button, "text", button->text());
        if (auto *label = qobject_cast<QLabel *>(widget)) add(label, "text", label->text());
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            add(edit, "text", edit->text());
            add(edit, "placeholderText", edit->placeholderText());
        }
        add(widget, "toolTip", widget->toolTip());
    }
}

QList<QFont> TestFonts::windowFonts() const {
    QList<QFont> fonts{QApplication::font("QMessageBox"), window->font()};
    for (const QWidget *widget : window->findChildren<QWidget *>()) {
        if (!fonts.contains(widget->font())) fonts.append(widget->font());
    }
    return fonts;
}

void TestFonts::catalogueIsRead_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first") << "hintTitle" << messages::text(messages::hintTitle);
    QTest::newRow("literal on the next line")
        << "searchAlreadyRunning" << messages::text(messages::searchAlreadyRunning);
    QTest::newRow("full-width punctuation")
        << "sameFolders" << messages::text(messages::sameFolders);
    QTest::newRow("last") << "supportPictureMissing"
                          << messages::text(messages::supportPictureMissing);
}

void TestFonts::catalogueIsRead() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QVERIFY2(catalogueError.isEmpty(), qPrintable(catalogueError));
    const auto item = std::find_if(catalogue.begin(), catalogue.end(),
                                   [&](const CatalogueText &text) { return text.name == name; });
    QVERIFY2(item != catalogue.end(), qPrintable(name + " not read"));
    QCOMPARE(item->text, expected);
}

// A code point of the private use plane, which no font on the system draws.
void TestFonts::missingGlyphIsSeen() {
    const uint unassigned = 0xF0000;
    const QString text = "Sortivo " + QString::fromUcs4(&unassigned, 1);
    QVERIFY(missingGlyphs(text, window->font()).contains("U+F0000"));
    QCOMPARE(missingGlyphs("Sortivo", window->font()), QString());
}

void TestFonts::formTextsHaveGlyphs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QFont>("font");
    QVERIFY(!formTexts.isEmpty());
    for (const FormText &item : formTexts)
        QTest::newRow(qPrintable(item.tag)) << item.text << item.font;
}

void TestFonts::formTextsHaveGlyphs() {
    QFETCH(QString, text);
    QFETCH(QFont, font);
    const QString missing = missingGlyphs(text, font);
    QVERIFY2(missing.isEmpty(), qPrintable(text + ": no glyph for " + missing));
}

void TestFonts::catalogueTextsHaveGlyphs_data() {
    QTest::addColumn<QString>("text");
    QVERIFY2(catalogueError.isEmpty(), qPrintable(catalogueError));
    for (const CatalogueText &item : catalogue) QTest::newRow(qPrintable(item.name)) << item.text;
}

void TestFonts::catalogueTextsHaveGlyphs() {
    QFETCH(QString, text);
    for (const QFont &font : windowFonts()) {
        const QString missing = missingGlyphs(text, font);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(text + " in " + font.toString() + ": no glyph for " + missing));
    }
}

// The same checks in this program, with fontconfig limited to the DejaVu fonts:
// exactly the texts with Chinese characters must fail, naming the font.
void TestFonts::checksFailWithoutChineseFont() {
    QVERIFY(QFile::exists(latinOnlyFontConfig));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTCONFIG_FILE", latinOnlyFontConfig);
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(),
              {"formTextsHaveGlyphs", "catalogueTextsHaveGlyphs"});
    QVERIFY(run.waitForFinished(120000));
    const QString output = QString::fromUtf8(run.readAll());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() != 0, qPrintable(output));
    QVERIFY2(output.contains("in \"DejaVu Sans\""), qPrintable(output));

    QMap<QString, bool> failed;  // by "function(tag)"
    static const QRegularExpression result(R"(^(PASS|FAIL!)\s+: TestFonts::(\w+\([^)]*\)))",
                                           QRegularExpression::MultilineOption);
    for (auto match = result.globalMatch(output); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        failed.insert(found.captured(2), found.captured(1) == "FAIL!");
    }
    QVector<QPair<QString, QString>> expected;
    for (const FormText &item : formTexts)
        expected.append({"formTextsHaveGlyphs(" + item.tag + ')', item.text});
    for (const CatalogueText &item : catalogue)
        expected.append({"catalogueTextsHaveGlyphs(" + item.name + ')', item.text});
    int chinese = 0;
    int latin = 0;
    for (const auto &row : expected) {
        QVERIFY2(failed.contains(row.first), qPrintable(row.first + " did not run:\n" + output));
        QVERIFY2(
            failed[row.first] == hasHan(row.second),
            qPrintable(row.first + (failed[row.first] ? " failed" : " passed") + ":\n" + output));
        ++(hasHan(row.second) ? chinese : latin);
    }
    // Both outcomes were seen: a machine without any font fails everything.
    QVERIFY(chinese > 0);
    QVERIFY(latin > 0);
}

QTEST_MAIN(TestFonts)
#include "test_fonts.moc"
