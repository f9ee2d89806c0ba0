// The window in the language of the locale: run once under an English and
// once under a Chinese locale (the cases "english" and "chinese"). English
// texts everywhere in the first (the form, its boxes, Qt's file dialog, the log,
// the status line, the help page) and labels that fit their buttons; exactly
// the program's Chinese in the second.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest>
#include <memory>

#include "app/application.h"
#include "app/captions.h"
#include "app/widget.h"
#include "modalanswerer.h"
#include "tests/windowdriver.h"
#include "texts/translation.h"

using namespace sortivo;

namespace {

QString u8(const char *utf8) { return QString::fromUtf8(utf8); }

bool hasChinese(const QString &text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x3000 && c.unicode() <= 0x9fff) return true;
    return false;
}

// What the window shows in one language.
struct WindowTexts {
    QString title;
    QMap<QString, QString> buttons;  // object name: text
    QString hintTitle;
    QString completedTitle;
    QString progressStart;  // the status line after a search of one photo
    QString summary;        // the completion box when that photo matched
    QString helpPage;
};

const QStringList fieldNames{"lineEditInput", "lineEditOutput", "label", "textBrowser",
                             "labelProgress"};
const QStringList buttonNames{"pushButtonInput", "pushButtonOutput", "btn_image", "btn_start",
                              "btn_stop",        "btn_quit",         "btn_donate"};

}  // namespace

class TestWindowLanguage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void english();
    void chinese();

private:
    void checkWindow(const WindowTexts &expected, bool english);
    // Every button's and the accurate control's label within its width.
    void labelsFit(Widget &window, const QString &situation);
    void searchOnePhoto(Widget &window, const WindowTexts &expected, bool english);

    QTemporaryDir home;
};

void TestWindowLanguage::initTestCase() {
    QVERIFY(home.isValid());
    // The working folder is made at start-up, in a home of the test's own.
    qputenv("HOME", home.path().toLocal8Bit());
    prepareApplication(*qApp);
}

void TestWindowLanguage::english() {
    QCOMPARE(systemLanguage(), Language::English);
    checkWindow({"Sortivo Smart Face Photo Sorter - Velmarin Professional Edition V1.0",
                 {{"pushButtonInput", "1 Choose photo folder:"},
                  {"pushButtonOutput", "2 Choose output folder:"},
                  {"btn_image", "3 Pick reference photo"},
                  {"btn_start", "4 Search and copy"},
                  {"btn_stop", "Pause"},
                  {"btn_quit", "Quit"},
                  {"btn_donate", "Support"}},
                 "AI tip",
                 "Completed",
                 "Analysed 1/1  ",
                 "AI photo sorting finished: found 1 photo with a similar face",
                 "help_en.html"},
                true);
}

void TestWindowLanguage::chinese() {
    QCOMPARE(systemLanguage(), Language::Chinese);
    checkWindow({u8("Sortivo 智能人脸识别照片整理专家 - Velmarin专业版V1.0"),
                 {{"pushButtonInput", u8("1选择照片目录：")},
                  {"pushButtonOutput", u8("2选择输出目录：")},
                  {"btn_image", u8("3选取一张包含人脸的基准照片")},
                  {"btn_start", u8("4开始搜索并输出照片")},
                  {"btn_stop", u8("暂停搜索")},
                  {"btn_quit", u8("退出")},
                  {"btn_donate", u8("支持作者")}},
                 u8("AI提示您"),
                 u8("已成功完成"),
                 u8("已分析 1/1 张  "),
                 u8("AI智能照片整理完毕，共找到1张相似人脸照片"),
                 "help.html"},
                false);
}

void TestWindowLanguage::checkWindow(const WindowTexts &expected, bool english) {
    auto window = std::make_unique<Widget>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QCOMPARE(window->windowTitle(), expected.title);
    // The start-up picture in the window's language, at its own size.
    auto *label = window->findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    const QImage picture(QCoreApplication::applicationDirPath() +
                         (english ? QStringLiteral("/info_en.png") : QStringLiteral("/info.png")));
    QVERIFY(!picture.isNull());
    QCOMPARE(label->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_RGB888),
             picture.convertToFormat(QImage::Format_RGB888));
    for (auto it = expected.buttons.begin(); it != expected.buttons.end(); ++it) {
        auto *button = window->findChild<QPushButton *>(it.key());
        QVERIFY2(button, qPrintable(it.key()));
        QCOMPARE(button->text(), *it);
    }
    auto *accurate = window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"));
    QVERIFY(accurate);
    QCOMPARE(hasChinese(accurate->text()), !english);
    QCOMPARE(hasChinese(accurate->toolTip()), !english);
    QCOMPARE(hasChinese(accurate->accessibleName()), !english);

    // Every button, field and the picture area has a name and a description
    // for assistive tools, in the window's language.
    for (const QString &name : fieldNames + buttonNames) {
        auto *widget = window->findChild<QWidget *>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(name));
        QVERIFY2(!widget->accessibleDescription().isEmpty(), qPrintable(name));
        QVERIFY2(hasChinese(widget->accessibleName() + widget->accessibleDescription()) != english,
                 qPrintable(name + ": " + widget->accessibleName()));
    }

    // The Chinese labels are the form's own; the English ones must fit the
    // same buttons.
    if (english) {
        labelsFit(*window, QStringLiteral("the form's own size"));
        window->fitInto(QRect(0, 0, 1366, 768), QMargins());
        QTest::qWait(50);
        labelsFit(*window, QStringLiteral("1366x768"));
    }

    // A refused start: the box in the window's language.
    window->findChild<QLineEdit *>(QStringLiteral("lineEditInput"))->clear();
    {
        ModalAnswerer answerer;
        answerer.closeMessageBox(expected.hintTitle);
        window->findChild<QPushButton *>(QStringLiteral("btn_start"))->click();
        QCOMPARE(answerer.pending(), 0);
        QCOMPARE(answerer.messageBoxes().size(), 1);
        const QString boxText = answerer.messageBoxes().first().text;
        QVERIFY2(hasChinese(boxText) != english, qPrintable(boxText));
    }

    // Qt's own file dialog speaks the same language as the window.
    {
        ModalAnswerer answerer;
        QStringList dialogTexts;
        answerer.expect(
            {QStringLiteral("the photo folder's dialog"),
             [](QWidget *dialog) { return qobject_cast<QFileDialog *>(dialog); },
             [&dialogTexts](QWidget *dialog) {
                 auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
                 if (box)
                     for (QAbstractButton *button : box->buttons()) dialogTexts << button->text();
                 if (auto *lookIn = dialog->findChild<QLabel *>(QStringLiteral("lookInLabel")))
                     dialogTexts << lookIn->text();
                 static_cast<QDialog *>(dialog)->reject();
             }});
        window->findChild<QPushButton *>(QStringLiteral("pushButtonInput"))->click();
        QCOMPARE(answerer.pending(), 0);
        QVERIFY(dialogTexts.size() >= 3);
        for (const QString &dialogText : dialogTexts)
            QVERIFY2(hasChinese(dialogText) != english, qPrintable(dialogTexts.join(" | ")));
    }

    searchOnePhoto(*window, expected, english);
}

// A search of one matching photo: the log, the status line, the completion box
// and the help page in the window's language.
void TestWindowLanguage::searchOnePhoto(Widget &window, const WindowTexts &expected, bool english) {
    QTemporaryDir folders;
    QVERIFY(folders.isValid());
    const QString photos = folders.filePath(QStringLiteral("photos"));
    const QString reference = QStringLiteral(SORTIVO_TEST_DATA "/faces/obama/fr__obama.jpg");
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QFile::copy(QStringLiteral(SORTIVO_TEST_DATA "/faces/obama/fr__obama1.jpg"),
                        photos + QStringLiteral("/1.jpg")));
    window.findChild<QLineEdit *>(QStringLiteral("lineEditInput"))->setText(photos);
    window.findChild<QLineEdit *>(QStringLiteral("lineEditOutput"))
        ->setText(folders.filePath(QStringLiteral("output")));

    ModalAnswerer answerer;
    UrlRecorder urls(&answerer);
    fixture::chooseReference(window, answerer, reference);
    answerer.closeMessageBox(expected.completedTitle);
    QVERIFY(fixture::clickAndWait(window, fixture::button(window, "btn_start")));
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), 1);
    QCOMPARE(answerer.messageBoxes().first().text, expected.summary);

    const QString status = window.findChild<QLabel *>(QStringLiteral("labelProgress"))->text();
    QVERIFY2(status.startsWith(expected.progressStart), qPrintable(status));
    const QStringList log = fixture::logLines(window);
    QVERIFY(log.size() >= 5);
    for (const QString &line : log) QVERIFY2(hasChinese(line) != english, qPrintable(line));
    QVERIFY(!urls.opened().isEmpty());
    QCOMPARE(QFileInfo(urls.opened().last().url.toLocalFile()).fileName(), expected.helpPage);
}

void TestWindowLanguage::labelsFit(Widget &window, const QString &situation) {
    QList<QAbstractButton *> controls;
    for (const QString &name : buttonNames) controls << window.findChild<QPushButton *>(name);
    controls << window.findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"));
    for (QAbstractButton *control : controls) {
        QVERIFY(control);
        // The style's own measure of the label with its margins, and the room
        // the label itself takes.
        const int needed = control->sizeHint().width();
        const int label = control->fontMetrics().horizontalAdvance(control->text());
        qInfo("%s, font %s, %s: \"%s\" needs %d px (label %d px), has %d px (at most %d)",
              qPrintable(situation), qPrintable(control->font().toString()),
              qPrintable(control->objectName()), qPrintable(control->text()), needed, label,
              control->width(), control->maximumWidth());
        QVERIFY2(needed <= control->width(),
                 qPrintable(QStringLiteral("%1 at %2: %3 px needed, %4 px given")
                                .arg(control->objectName(), situation)
                                .arg(needed)
                                .arg(control->width())));
    }
}

SORTIVO_QTEST_MAIN(TestWindowLanguage)
#include "test_window_language.moc"
