// The main window: its form, its meta-object, start-up (cascade check and
// working folder), the folder pickers and the picture conversion.
#include <fcntl.h>
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/widget.h"
#include "app/windowhelpers.h"
#include "config/datafolder.h"
#include "testfiles.h"
#include "tests/modalanswerer.h"

using namespace sortivo;

// Lets a cv::Mat travel through a test table column. Copies of a cv::Mat share their pixels, so a
// fetched picture is the row's own buffer, not a duplicate.
Q_DECLARE_METATYPE(cv::Mat)

namespace {

// A bare file name: wherever it is used without a folder it is looked up in the current working
// folder, which init() moves into the sandbox.
const QString cascadeName = QStringLiteral("haarcascade_frontalface_alt2.xml");
const QString hintTitle = QString::fromUtf8("AI提示您");
const QString cascadeFailedText = QString::fromUtf8("加载人脸模型数据文件失败");
const QString fullWidthColon = QString(QChar(0xFF1A));

// An old time stamp, so that any touch of a file shows as a change.
const QDateTime oldTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Looks among the layout's direct items, not deeper. An item holds either a widget or a layout and
// returns null for the other, so child must not be null: it would match the first item of the
// wrong kind.
QLayoutItem *itemOf(QLayout *container, QObject *child) {
    for (int i = 0; i < container->count(); ++i) {
        QLayoutItem *item = container->itemAt(i);
        if (item->widget() == child || item->layout() == child) return item;
    }
    return nullptr;
}

// QFile cannot open folders, so the time is set through the system call.
bool setOldTime(const QString &path) {
    // The first entry is the access time, the second the modification time. Nanoseconds are zero
    // like those of oldTime, so the time read back compares equal.
    const timespec stamp{static_cast<time_t>(oldTime.toSecsSinceEpoch()), 0};
    const timespec times[2] = {stamp, stamp};
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// In UTC like oldTime, so that a failed comparison prints both times in the same zone.
QDateTime modified(const QString &path) { return QFileInfo(path).lastModified().toUTC(); }

}  // namespace

// Qt Test calls init() and cleanup() around each data row, not just each test function, so a row
// always starts with a new home, an empty working folder and cleared settings. A Widget has to be
// built after init(), because it takes its default folders from HOME and looks for the cascade in
// the working folder.
class TestWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void widgetTree_data();
    void widgetTree();
    void widgetsCreatedInFormOrder();
    void texts_data();
    void texts();
    void sizes_data();
    void sizes();
    void settings();
    void resizingKeepsPictureAndLogHeights();
    void tabFollowsLayout();
    void slotTable();
    void accurateControlMovesNoOtherWidget();
    void accurateControlRemembered();

    void startUp_data();
    void startUp();
    void workingFolder_data();
    void workingFolder();

    void folderPicker_data();
    void folderPicker();

    void matToQImageTrueColours();
    void matToQImageTwiceSwapsAgain();
    void matToQImageOneChannel();
    void matToQImageNullImage_data();
    void matToQImageNullImage();
    void pictureFittedIntoArea_data();
    void pictureFittedIntoArea();
    void imageWindowsStayOnScreen_data();
    void imageWindowsStayOnScreen();

private:
    // Sets HOME, so that Documents becomes HOME/Documents.
    void useHome(const QString &home);
    bool putCascade() const;
    // Builds the window with the cascade in the working folder (no message box).
    std::unique_ptr<Widget> openWindow();

    // Held by pointer so that cleanup() can delete the folder at a chosen moment, after the
    // process has left it.
    std::unique_ptr<QTemporaryDir> sandbox;
    QString home;
    QString workDir;
    QByteArray savedHome;
    QString savedCurrent;
};

void TestWindow::init() {
    // What the program finds must not depend on whether the package is
    // installed on this machine: its data folder is one that does not exist.
    useInstalledDataFolderForTesting(QStringLiteral("/nonexistent/sortivo-data"));
    sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(sandbox->isValid());
    // Both values are saved before the lines below change them; cleanup() puts them back.
    savedHome = qgetenv("HOME");
    savedCurrent = QDir::currentPath();
    // A desktop's user-dirs.dirs could move Documents out of the sandbox.
    qunsetenv("XDG_CONFIG_HOME");
    useHome(sandbox->filePath(QStringLiteral("home")));
    QVERIFY(QDir().mkpath(home));
    workDir = sandbox->filePath(QStringLiteral("work"));
    QVERIFY(QDir().mkpath(workDir));
    // The window looks for its cascade file in the current folder. The folder is empty at this
    // point, so a test decides itself whether the file is there.
    QVERIFY(QDir::setCurrent(workDir));
    // Every test starts as a first start.
    QSettings().clear();
}

// The order matters: the process first leaves the working folder and HOME stops pointing into the
// sandbox, then the sandbox is deleted.
void TestWindow::cleanup() {
    QDir::setCurrent(savedCurrent);
    qputenv("HOME", savedHome);
    sandbox.reset();
}

// Changes the member and the environment variable together, since the tests build their expected
// paths from the member. It does not create the folder; callers do that.
void TestWindow::useHome(const QString &path) {
    home = path;
    qputenv("HOME", QFile::encodeName(home));
}

// Returns false when the file is already in the working folder, because QFile::copy() does not
// overwrite. That is why openWindow() looks for it first.
bool TestWindow::putCascade() const {
    return QFile::copy(QStringLiteral(SORTIVO_RUN_DIR "/") + cascadeName,
                       workDir + QLatin1Char('/') + cascadeName);
}

// Gives null when the cascade cannot be copied or when the constructor showed a message box, so
// callers check the pointer before using it. The answerer is created before the window in order to
// see boxes that open during construction.
std::unique_ptr<Widget> TestWindow::openWindow() {
    if (!QFileInfo::exists(cascadeName) && !putCascade()) return nullptr;
    ModalAnswerer answerer;
    auto window = std::make_unique<Widget>();
    if (!answerer.messageBoxes().isEmpty()) return nullptr;
    return window;
}

// ---- the form --------------------------------------------------------------

void TestWindow::widgetTree_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("container");
    // Grid row for the grid's items, position for box-layout entries.
    QTest::addColumn<int>("position");
    // Layouts only: their spacing and how many items they hold.
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("items");

    // A row's name is the object name that widgetTree() searches for. Widgets leave spacing and
    // items at -1, which is not read for them; the main layout has an empty container and an
    // unread position.
    auto row = [](const char *name, const char *cls, const char *container, int position,
                  int spacing = -1, int items = -1) {
        QTest::newRow(name) << QString::fromLatin1(cls) << QString::fromLatin1(container)
                            << position << spacing << items;
    };
    // The six items are the four column layouts in rows 0 to 3, the log in row 4 and the progress
    // line in row 5.
    row("gridLayout", "QGridLayout", "", -1, 6, 6);
    row("verticalLayout1", "QVBoxLayout", "gridLayout", 0, 6, 1);
    row("label", "QLabel", "verticalLayout1", 0);
    row("verticalLayout2", "QVBoxLayout", "gridLayout", 1, 6, 1);
    row("horizontalLayout_8", "QHBoxLayout", "verticalLayout2", 0, 6, 2);
    row("pushButtonInput", "QPushButton", "horizontalLayout_8", 0);
    row("lineEditInput", "QLineEdit", "horizontalLayout_8", 1);
    row("verticalLayout3_2", "QVBoxLayout", "gridLayout", 2, 6, 1);
    row("horizontalLayout_2", "QHBoxLayout", "verticalLayout3_2", 0, 6, 2);
    row("pushButtonOutput", "QPushButton", "horizontalLayout_2", 0);
    row("lineEditOutput", "QLineEdit", "horizontalLayout_2", 1);
    row("verticalLayout4", "QVBoxLayout", "gridLayout", 3, 6, 1);
    // The five items are the five buttons. The accurate check box is not counted here, although it
    // appears in the same row on screen.
    row("horizontalLayout", "QHBoxLayout", "verticalLayout4", 0, 7, 5);
    row("btn_image", "QPushButton", "horizontalLayout", 0);
    row("btn_start", "QPushButton", "horizontalLayout", 1);
    row("btn_stop", "QPushButton", "horizontalLayout", 2);
    row("btn_quit", "QPushButton", "horizontalLayout", 3);
    row("btn_donate", "QPushButton", "horizontalLayout", 4);
    row("textBrowser", "QTextBrowser", "gridLayout", 4);
    row("labelProgress", "QLabel", "gridLayout", 5);
}

void TestWindow::widgetTree() {
    QFETCH(QString, className);
    QFETCH(QString, container);
    QFETCH(int, position);
    QFETCH(int, spacing);
    QFETCH(int, items);
    const QString name = QString::fromLatin1(QTest::currentDataTag());

    const auto window = openWindow();
    QVERIFY(window);
    QCOMPARE(window->objectName(), QStringLiteral("Widget"));
    // The search covers all levels below the window, so exactly one hit means that findChild() on
    // the next line cannot return a different object of the same name.
    QCOMPARE(window->findChildren<QObject *>(name).size(), 1);
    QObject *object = window->findChild<QObject *>(name);
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);

    // A layout does not own the widgets it arranges; even those in nested layouts belong to the
    // window. For a layout object the cast gives null and the check is skipped.
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        // Every widget is the window's own child.
        QCOMPARE(widget->parentWidget(), window.get());
    }
    if (auto *layout = qobject_cast<QLayout *>(object)) {
        QCOMPARE(layout->spacing(), spacing);
        QCOMPARE(layout->count(), items);
    }

    if (container.isEmpty()) {
        QCOMPARE(static_cast<QObject *>(window->layout()), object);
        QCOMPARE(window->layout()->contentsMargins(), QMargins(11, 11, 11, 11));
        return;
    }
    auto *parentLayout = window->findChild<QLayout *>(container);
    QVERIFY(parentLayout);
    QLayoutItem *item = itemOf(parentLayout, object);
    QVERIFY2(item, "not an item of its layout");
    // No alignment means that the item fills the space its layout gives it.
    QCOMPARE(int(item->alignment()), 0);
    if (auto *grid = qobject_cast<QGridLayout *>(parentLayout)) {
        int row, column, rowSpan, columnSpan;
        // getItemPosition() takes an index, not an item, so the index is searched for. It cannot
        // stay -1, because itemOf() found the item in this same layout.
        int at = -1;
        for (int i = 0; i < grid->count(); ++i)
            if (grid->itemAt(i) == item) at = i;
        grid->getItemPosition(at, &row, &column, &rowSpan, &columnSpan);
        QCOMPARE(row, position);
        QCOMPARE(column, 0);
        QCOMPARE(rowSpan, 1);
        QCOMPARE(columnSpan, 1);
    } else {
        auto *box = qobject_cast<QBoxLayout *>(parentLayout);
        QVERIFY(box);
        QCOMPARE(box->itemAt(position), item);
        QCOMPARE(box->stretch(position), 0);
    }
}

void TestWindow::widgetsCreatedInFormOrder() {
    // The window's direct children are in creation order; the progress line
    // under the log comes last.
    const auto window = openWindow();
    QVERIFY(window);
    QStringList names;
    // children() lists layouts as well, which are left out. In the expected list checkBoxAccurate
    // stands after labelProgress, so it is created later still.
    for (QObject *child : window->children())
        if (child->isWidgetType()) names << child->objectName();
    QCOMPARE(names,
             QStringList({"pushButtonInput", "lineEditInput", "label", "textBrowser", "btn_image",
                          "btn_start", "btn_stop", "btn_quit", "btn_donate", "pushButtonOutput",
                          "lineEditOutput", "labelProgress", "checkBoxAccurate"}));
}

// Qt Test calls this function before init(), when the sandbox home does not exist yet. The rows
// therefore write {home}, and texts() replaces it with the path.
void TestWindow::texts_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("Widget") << QString::fromUtf8(
        "Sortivo 智能人脸识别照片整理专家 - Velmarin专业版V1.0");
    QTest::newRow("pushButtonInput") << QString::fromUtf8("1选择照片目录") + fullWidthColon;
    // A first start offers the Pictures folder and a folder beside it.
    QTest::newRow("lineEditInput") << QStringLiteral("{home}/Pictures");
    QTest::newRow("pushButtonOutput") << QString::fromUtf8("2选择输出目录") + fullWidthColon;
    QTest::newRow("lineEditOutput") << QString::fromUtf8("{home}/Sortivo整理的照片");
    QTest::newRow("btn_image") << QString::fromUtf8("3选取一张包含人脸的基准照片");
    QTest::newRow("btn_start") << QString::fromUtf8("4开始搜索并输出照片");
    QTest::newRow("btn_stop") << QString::fromUtf8("暂停搜索");
    QTest::newRow("btn_quit") << QString::fromUtf8("退出");
    QTest::newRow("btn_donate") << QString::fromUtf8("支持作者");
    QTest::newRow("label") << QString();
    QTest::newRow("labelProgress") << QString();
}

void TestWindow::texts() {
    QFETCH(QString, text);
    text.replace(QStringLiteral("{home}"), home);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    const auto window = openWindow();
    QVERIFY(window);
    // findChild() searches below the window and would not find the window itself, so its title is
    // checked apart.
    if (name == QLatin1String("Widget")) {
        QCOMPARE(window->windowTitle(), text);
        return;
    }
    QObject *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // Reading the property by name works for labels, buttons and line edits alike, without a cast
    // for each class.
    QCOMPARE(widget->property("text").toString(), text);
    // Real text, not a placeholder shown in grey.
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) QVERIFY(edit->placeholderText().isEmpty());
}

void TestWindow::sizes_data() {
    // Qt's default maximum, which means no limit; a minimum of (0, 0) likewise means that none is
    // set.
    const int unlimited = QWIDGETSIZE_MAX;
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    // Minimum and maximum height are both 600, so the picture area has a fixed height and grows in
    // width only, up to 4000.
    QTest::newRow("label") << QSize(600, 600) << QSize(4000, 600);
    QTest::newRow("btn_image") << QSize(0, 0) << QSize(220, unlimited);
    QTest::newRow("btn_start") << QSize(0, 0) << QSize(200, unlimited);
    QTest::newRow("btn_stop") << QSize(0, 0) << QSize(100, unlimited);
    QTest::newRow("btn_quit") << QSize(0, 0) << QSize(100, unlimited);
    QTest::newRow("btn_donate") << QSize(0, 0) << QSize(100, unlimited);
    QTest::newRow("textBrowser") << QSize(0, 0) << QSize(unlimited, 150);
    QTest::newRow("pushButtonInput") << QSize(0, 0) << QSize(unlimited, unlimited);
    QTest::newRow("lineEditOutput") << QSize(0, 0) << QSize(unlimited, unlimited);
}

void TestWindow::sizes() {
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    const auto window = openWindow();
    QVERIFY(window);
    auto *widget = window->findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    QCOMPARE(widget->minimumSize(), minimum);
    QCOMPARE(widget->maximumSize(), maximum);
}

void TestWindow::settings() {
    const auto window = openWindow();
    QVERIFY(window);
    // Checked before show(), so this is the size the window sets itself and not one given by the
    // window manager.
    QCOMPARE(window->size(), QSize(1037, 835));
    QVERIFY(!window->parentWidget());

    auto *label = window->findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    QVERIFY(label->isEnabled());
    QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(label->sizePolicy().horizontalStretch(), 0);
    QCOMPARE(label->sizePolicy().verticalStretch(), 0);
    // Compared with a newly made label: the expected value is Qt's default. The alignment of the
    // output field is checked in the same way below.
    QCOMPARE(label->sizePolicy().hasHeightForWidth(), QLabel().sizePolicy().hasHeightForWidth());
    QVERIFY(!label->autoFillBackground());
    // 0x84 is Qt::AlignHCenter (0x04) with Qt::AlignVCenter (0x80), so the picture is centred both
    // ways.
    QCOMPARE(int(label->alignment()), 0x84);
    // The label does not stretch its picture, so a picture has to have its final size before it is
    // set.
    QVERIFY(!label->hasScaledContents());

    auto *input = window->findChild<QLineEdit *>(QStringLiteral("lineEditInput"));
    auto *output = window->findChild<QLineEdit *>(QStringLiteral("lineEditOutput"));
    QVERIFY(input && output);
    // 0x81 is Qt::AlignLeft (0x01) with Qt::AlignVCenter (0x80).
    QCOMPARE(int(input->alignment()), 0x81);
    QCOMPARE(output->alignment(), QLineEdit().alignment());

    auto *start = window->findChild<QPushButton *>(QStringLiteral("btn_start"));
    QVERIFY(start);
    QVERIFY(!start->autoFillBackground());

    auto *log = window->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(log);
    // The value 2 is QAbstractScrollArea::AdjustToContents.
    QCOMPARE(int(log->sizeAdjustPolicy()), 2);
    QVERIFY(log->toPlainText().isEmpty());

    auto *pictureColumn = window->findChild<QLayout *>(QStringLiteral("verticalLayout1"));
    QVERIFY(pictureColumn);
    QCOMPARE(pictureColumn->sizeConstraint(), QLayout::SetDefaultConstraint);
}

void TestWindow::resizingKeepsPictureAndLogHeights() {
    const auto window = openWindow();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *label = window->findChild<QLabel *>(QStringLiteral("label"));
    auto *log = window->findChild<QTextBrowser *>(QStringLiteral("textBrowser"));
    QVERIFY(label && log);

    // The extra height must go neither to the picture nor to the log. The window system may apply
    // a new size later, so the checks repeat until it has arrived.
    window->resize(1037, 1600);
    QTRY_COMPARE(window->height(), 1600);
    QTRY_COMPARE(label->height(), 600);
    QVERIFY2(log->height() <= 150, qPrintable(QString::number(log->height())));

    // Wider than the picture area may grow: it stops at 4000 pixels.
    window->resize(4600, 900);
    // Without the limit the label could take 4600 - 2 * 11 = 4578 pixels, the width between the
    // margins, so 4000 shows that its maximum holds.
    QTRY_COMPARE(window->width(), 4600);
    QTRY_COMPARE(label->width(), 4000);
    QCOMPARE(label->height(), 600);
}

void TestWindow::tabFollowsLayout() {
    const auto window = openWindow();
    QVERIFY(window);
    window->show();
    window->activateWindow();
    // Until the window is active the application reports no focus widget, and there would be
    // nothing to send the Tab key to.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *first = window->findChild<QWidget *>(QStringLiteral("pushButtonInput"));
    QVERIFY(first);
    // The first widget of the focus chain has the focus when the window opens.
    QTRY_COMPARE(QApplication::focusWidget(), first);

    // Row by row from the top, left to right, the log last; the picture
    // label and the progress line take no focus, nor does the pause button
    // while no search runs.
    QVERIFY(!window->findChild<QWidget *>(QStringLiteral("btn_stop"))->isEnabled());
    // Ten names for ten presses of Tab. The last is the widget the test began with, which shows
    // that the chain closes and that Tab also leaves the log.
    const QStringList expected = {
        "lineEditInput", "pushButtonOutput", "lineEditOutput",   "btn_image",   "btn_start",
        "btn_quit",      "btn_donate",       "checkBoxAccurate", "textBrowser", "pushButtonInput"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        visited << (focus ? focus->objectName() : QStringLiteral("(none)"));
    }
    QCOMPARE(visited, expected);
}

void TestWindow::slotTable() {
    const QMetaObject &meta = Widget::staticMetaObject;
    QCOMPARE(meta.className(), "Widget");
    QCOMPARE(meta.superClass(), &QWidget::staticMetaObject);
    // Nothing of its own but the slots.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());
    QCOMPARE(meta.classInfoCount(), meta.classInfoOffset());
    QCOMPARE(meta.constructorCount(), 0);

    QStringList names;
    // Starts behind the methods inherited from QWidget, so only those declared by Widget itself
    // are examined.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        names << QString::fromLatin1(method.name());
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Private);
        QCOMPARE(method.parameterCount(), 0);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // The names are part of the wiring: Qt connects a slot on_<object>_<signal> to the child
    // object of that name. If a slot or its button is renamed alone, the code still compiles but
    // the button no longer does anything.
    QCOMPARE(names, QStringList({"on_btn_image_clicked", "on_btn_start_clicked",
                                 "on_btn_stop_clicked", "on_btn_quit_clicked",
                                 "on_pushButtonInput_clicked", "on_pushButtonOutput_clicked",
                                 "on_Widget_destroyed", "on_btn_donate_clicked"}));
}

void TestWindow::accurateControlMovesNoOtherWidget() {
    // At the window's size every other widget lies exactly where it lies
    // without the control; the control itself shows whole, beside them.
    const auto window = openWindow();
    QVERIFY(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(window->size(), QSize(1037, 835));
    auto *control = window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"));
    QVERIFY(control);
    QCOMPARE(control->text(), QString::fromUtf8("精准"));
    QVERIFY(control->toolTip().contains(QString::fromUtf8("精准模式")));
    QVERIFY(control->toolTip().contains(QString::fromUtf8("更多")));
    QVERIFY(!control->isChecked());

    // Collects the places of the direct children by name, without the control. Searching deeper
    // would add the inner parts of the log, such as its scroll bars.
    const auto geometries = [&window, control] {
        QMap<QString, QRect> result;
        for (QWidget *widget :
             window->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (widget != control) result.insert(widget->objectName(), widget->geometry());
        return result;
    };
    QApplication::processEvents();
    const QMap<QString, QRect> withControl = geometries();
    QVERIFY(window->rect().contains(control->geometry()));
    // At least as wide as its size hint, so that the text is not cut off.
    QVERIFY2(control->width() >= control->sizeHint().width(),
             qPrintable(
                 QStringLiteral("%1 < %2").arg(control->width()).arg(control->sizeHint().width())));
    for (const QRect &other : withControl) QVERIFY(!other.intersects(control->geometry()));
    // In the button row, after its last button.
    auto *last = window->findChild<QPushButton *>(QStringLiteral("btn_donate"));
    QCOMPARE(control->geometry().top(), last->geometry().top());
    // right() is the last pixel column inside the button, so the control begins at the next column
    // or further on.
    QVERIFY(control->geometry().left() > last->geometry().right());

    // Hiding a widget that a layout manages frees its space and moves its neighbours once the
    // layout is activated. Equal places before and after show that the control takes no part in
    // the layout.
    control->hide();
    window->layout()->activate();
    QApplication::processEvents();
    QCOMPARE(geometries(), withControl);
}

// Each block destroys its window before the next one opens, so the state can only come from what
// was stored. The third window shows that switching off is stored as well as switching on.
void TestWindow::accurateControlRemembered() {
    {
        const auto window = openWindow();
        QVERIFY(window);
        window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"))->setChecked(true);
    }
    {
        const auto window = openWindow();
        QVERIFY(window);
        auto *control = window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"));
        QVERIFY(control->isChecked());
        control->setChecked(false);
    }
    const auto window = openWindow();
    QVERIFY(window);
    QVERIFY(!window->findChild<QCheckBox *>(QStringLiteral("checkBoxAccurate"))->isChecked());
}

// ---- start-up ----------------------------------------------------------------

void TestWindow::startUp_data() {
    QTest::addColumn<bool>("cascade");
    QTest::newRow("cascade in the working folder") << true;
    QTest::newRow("no cascade in the working folder") << false;
}

void TestWindow::startUp() {
    QFETCH(bool, cascade);
    // The window is built directly here, not through openWindow(), which would put the cascade in
    // place and treat a message box as a failure.
    if (cascade) QVERIFY(putCascade());
    // info.png lies beside this program either way.
    const QImage info(QCoreApplication::applicationDirPath() + QStringLiteral("/info.png"));
    QVERIFY(!info.isNull());

    ModalAnswerer answerer;
    // The answer is queued before the window is built, because the box appears while the
    // constructor runs. Afterwards pending() == 0 shows that it was used.
    if (!cascade) answerer.closeMessageBox(hintTitle);
    Widget window;
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(answerer.messageBoxes().size(), cascade ? 0 : 1);
    if (!cascade) {
        QCOMPARE(answerer.messageBoxes().at(0).title, hintTitle);
        QCOMPARE(answerer.messageBoxes().at(0).text, cascadeFailedText);
    }

    // The window opens either way, complete.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("btn_start")));
    auto *label = window.findChild<QLabel *>(QStringLiteral("label"));
    QVERIFY(label);
    // This overload returns a null pixmap when the label has none, so the case without a cascade
    // needs no pointer check.
    const QPixmap shown = label->pixmap(Qt::ReturnByValue);
    if (cascade) {
        QCOMPARE(shown.size(), info.size());  // at its own size, not scaled
    } else {
        QVERIFY(shown.isNull());
    }
}

// What stands at HOME/Documents before the program starts. The last two differ in whether the name
// Sortivo belongs to a folder or to an ordinary file.
enum class DocumentsState { Missing, WithoutSortivo, SortivoFolder, SortivoFile };
Q_DECLARE_METATYPE(DocumentsState)

void TestWindow::workingFolder_data() {
    QTest::addColumn<QString>("homeName");
    QTest::addColumn<DocumentsState>("state");
    QTest::addColumn<bool>("cascade");

    const struct {
        const char *name;
        DocumentsState state;
    } states[] = {
        {"no Documents yet", DocumentsState::Missing},
        {"Documents without Sortivo", DocumentsState::WithoutSortivo},
        {"Sortivo already there", DocumentsState::SortivoFolder},
        {"a file named Sortivo", DocumentsState::SortivoFile},
    };
    // The working folder is set up also when the cascade is missing.
    for (const auto &state : states) {
        // Each of the four states runs with and without the cascade, which makes 8 rows; the two
        // with a Chinese home folder below bring them to 10.
        for (bool cascade : {true, false}) {
            QTest::newRow(
                qPrintable(QString::fromLatin1(state.name) + (cascade ? "" : ", no cascade")))
                << QStringLiteral("home") << state.state << cascade;
        }
    }
    QTest::newRow("Chinese home, no Documents yet")
        << QString::fromUtf8("用户 张三") << DocumentsState::Missing << true;
    QTest::newRow("Chinese home, Sortivo already there")
        << QString::fromUtf8("用户 张三") << DocumentsState::SortivoFolder << true;
}

void TestWindow::workingFolder() {
    QFETCH(QString, homeName);
    QFETCH(DocumentsState, state);
    QFETCH(bool, cascade);

    // For the name "home" this is the folder init() has already made; the Chinese name moves HOME
    // to a second folder in the same sandbox.
    useHome(sandbox->filePath(homeName));
    QVERIFY(QDir().mkpath(home));
    const QString documents = home + QStringLiteral("/Documents");
    const QString sortivo = documents + QStringLiteral("/Sortivo");
    const QString inside = sortivo + QStringLiteral("/myface.jpg");
    if (state != DocumentsState::Missing) QVERIFY(QDir().mkpath(documents));
    if (state == DocumentsState::SortivoFolder) {
        QVERIFY(QDir().mkpath(sortivo));
        // The order counts: creating a file changes the modification time of its folder, so the
        // folder's time is set last.
        QVERIFY(writeFile(inside, "earlier face"));
        QVERIFY(setOldTime(inside));
        QVERIFY(setOldTime(sortivo));
    }
    if (state == DocumentsState::SortivoFile) {
        QVERIFY(writeFile(sortivo, "not a folder"));
        QVERIFY(setOldTime(sortivo));
    }
    if (cascade) QVERIFY(putCascade());

    ModalAnswerer answerer;
    if (!cascade) answerer.closeMessageBox(hintTitle);
    Widget window;
    QCOMPARE(answerer.pending(), 0);

    const QFileInfo work(sortivo);
    switch (state) {
        case DocumentsState::Missing:
        case DocumentsState::WithoutSortivo:
            QVERIFY(work.isDir());
            // Hidden and system entries are included, so a hidden file left in the new folder
            // would be noticed too.
            QVERIFY(QDir(sortivo).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                          QDir::NoDotAndDotDot));
            break;
        case DocumentsState::SortivoFolder:
            QVERIFY(work.isDir());
            QCOMPARE(readFile(inside), QByteArray("earlier face"));
            QCOMPARE(modified(inside), oldTime);
            // A file added to or removed from the folder would have changed this time, so an equal
            // time shows that start-up left the folder's list of entries alone.
            QCOMPARE(modified(sortivo), oldTime);
            break;
        case DocumentsState::SortivoFile:
            QVERIFY(work.isFile());
            QCOMPARE(readFile(sortivo), QByteArray("not a folder"));
            // The ordinary file stays in place with its content and time; start-up neither
            // replaces it nor fails because of it.
            QCOMPARE(modified(sortivo), oldTime);
            break;
    }
    // Nothing else appears in the home folder.
    QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"Documents"});
}

// ---- folder pickers ----------------------------------------------------------

void TestWindow::folderPicker_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("otherField");
    QTest::addColumn<QString>("chosen");  // empty: the dialog is cancelled

    // Two levels, with a space and Chinese characters, so that the whole path has to reach the
    // field unchanged.
    const QString folder = QString::fromUtf8("照片 2019/旅行");
    QTest::newRow("photo folder chosen") << "pushButtonInput"
                                         << "lineEditInput"
                                         << "lineEditOutput" << folder;
    QTest::newRow("photo folder cancelled") << "pushButtonInput"
                                            << "lineEditInput"
                                            << "lineEditOutput" << QString();
    QTest::newRow("output folder chosen") << "pushButtonOutput"
                                          << "lineEditOutput"
                                          << "lineEditInput" << folder;
    QTest::newRow("output folder cancelled") << "pushButtonOutput"
                                             << "lineEditOutput"
                                             << "lineEditInput" << QString();
}

void TestWindow::folderPicker() {
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, otherField);
    QFETCH(QString, chosen);

    const auto window = openWindow();
    QVERIFY(window);
    auto *push = window->findChild<QPushButton *>(button);
    auto *edit = window->findChild<QLineEdit *>(field);
    auto *other = window->findChild<QLineEdit *>(otherField);
    QVERIFY(push && edit && other);
    const QString otherBefore = other->text();
    // With an empty field, the cancelled rows could not tell a kept text from a cleared one.
    QVERIFY(!edit->text().isEmpty());

    // Cancelled, the field keeps what it held.
    QString expected = edit->text();
    ModalAnswerer answerer;
    if (chosen.isEmpty()) {
        // The reply is queued before the click, because the dialog opens and closes while click()
        // is still running.
        answerer.cancelFileDialog();
    } else {
        expected = sandbox->filePath(chosen);
        QVERIFY(QDir().mkpath(expected));
        answerer.chooseFolder(expected);
    }
    push->click();  // through the slot connected by name
    QCOMPARE(answerer.pending(), 0);
    QVERIFY(answerer.messageBoxes().isEmpty());
    QCOMPARE(edit->text(), expected);
    // Each picker may write to its own field only.
    QCOMPARE(other->text(), otherBefore);
}

// ---- picture conversion ------------------------------------------------------

namespace {

// Three columns, so a row holds 9 bytes: not a multiple of 4, which a wrong
// bytes-per-line would show.
cv::Mat bgrPicture() {
    cv::Mat picture(2, 3, CV_8UC3);
    const cv::Vec3b pixels[2][3] = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},  // blue, green, red
        {{10, 20, 30}, {200, 100, 50}, {1, 2, 3}},
    };
    // OpenCV addresses a pixel by row and then column, at(y, x), while QImage::pixel() takes x
    // first; the checks below use both orders.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) picture.at<cv::Vec3b>(y, x) = pixels[y][x];
    return picture;
}

// OpenCV keeps blue first, so index 2 is red: {255, 0, 0} becomes qRgb(0, 0, 255), pure blue.
QRgb rgbOf(const cv::Vec3b &bgr) { return qRgb(bgr[2], bgr[1], bgr[0]); }

}  // namespace

void TestWindow::matToQImageTrueColours() {
    const cv::Mat original = bgrPicture();
    // The conversion writes into the picture it is given, so it gets a clone and the expected
    // colours are read from the original. The picture must also outlive the image, which uses its
    // pixels without owning them.
    cv::Mat picture = original.clone();
    const QImage image = Widget::matToQImage(picture);

    QCOMPARE(image.format(), QImage::Format_RGB888);
    QCOMPARE(image.size(), QSize(3, 2));
    // Three pixels of three bytes with no padding. An image that allocates its own lines would
    // round them up to 12 bytes.
    QCOMPARE(image.bytesPerLine(), 9);
    // Built on the caller's pixels, not a copy.
    QCOMPARE(image.constBits(), picture.data);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            QCOMPARE(image.pixel(x, y), rgbOf(original.at<cv::Vec3b>(y, x)));

    // The caller's picture now holds red-green-blue bytes.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const cv::Vec3b was = original.at<cv::Vec3b>(y, x);
            QCOMPARE(picture.at<cv::Vec3b>(y, x), cv::Vec3b(was[2], was[1], was[0]));
        }
    }
}

void TestWindow::matToQImageTwiceSwapsAgain() {
    const cv::Mat original = bgrPicture();
    cv::Mat picture = original.clone();
    // The copy() is needed because both images would use the same buffer, and the second call
    // reorders it under the first. Pixel (0, 0) starts as the bytes 255, 0, 0. One call makes them
    // 0, 0, 255, read as blue; the next restores 255, 0, 0, read as red.
    const QImage first = Widget::matToQImage(picture).copy();
    const QImage second = Widget::matToQImage(picture);

    QCOMPARE(first.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(second.pixel(0, 0), qRgb(255, 0, 0));  // blue shows as red
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const cv::Vec3b was = original.at<cv::Vec3b>(y, x);
            QCOMPARE(second.pixel(x, y), qRgb(was[0], was[1], was[2]));
        }
    // Reordered twice: the buffer is back in blue-green-red order.
    QCOMPARE(cv::norm(picture, original, cv::NORM_INF), 0.0);
}

void TestWindow::matToQImageOneChannel() {
    cv::Mat picture(2, 3, CV_8UC1);
    // Gives 5, 45, 85, 125, 165 and 205: all different and within one byte, so a pixel in the
    // wrong place shows. The new matrix has no gaps between its rows, so one index runs through
    // it.
    for (int i = 0; i < 6; ++i) picture.data[i] = uchar(40 * i + 5);
    const cv::Mat original = picture.clone();
    const QImage image = Widget::matToQImage(picture);

    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.colorCount(), 0);
    QCOMPARE(image.size(), QSize(3, 2));
    QCOMPARE(image.bytesPerLine(), 3);
    QCOMPARE(image.constBits(), picture.data);
    // The image has no colour table, so the stored byte is read as an index instead of being
    // turned into a colour.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) QCOMPARE(image.pixelIndex(x, y), int(original.at<uchar>(y, x)));
    QCOMPARE(cv::norm(picture, original, cv::NORM_INF), 0.0);
}

void TestWindow::matToQImageNullImage_data() {
    QTest::addColumn<cv::Mat>("picture");
    QTest::newRow("empty picture") << cv::Mat();
    // Empty but of the three-channel type, so the type alone must not lead to a conversion.
    QTest::newRow("empty colour picture") << cv::Mat(0, 0, CV_8UC3);
    // cv::imread() reports an unreadable file by returning an empty picture, not by an exception.
    QTest::newRow("unreadable file") << cv::imread(
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/no-such-folder/info.png"))
            .toStdString(),
        cv::IMREAD_COLOR);
    cv::Mat fourChannels(2, 3, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    QTest::newRow("four channels") << fourChannels;
    cv::Mat twoChannels(2, 3, CV_8UC2, cv::Scalar(1, 2));
    QTest::newRow("two channels") << twoChannels;
}

void TestWindow::matToQImageNullImage() {
    QFETCH(cv::Mat, picture);
    // Cloned before the call, so the last check can show that a refused picture keeps its bytes.
    // For an empty picture there is nothing to compare.
    const cv::Mat original = picture.clone();
    const QImage image = Widget::matToQImage(picture);
    QVERIFY(image.isNull());
    QVERIFY(QPixmap::fromImage(image).isNull());
    if (!original.empty()) QCOMPARE(cv::norm(picture, original, cv::NORM_INF), 0.0);
}

void TestWindow::imageWindowsStayOnScreen_data() {
    // Laptop screens with a panel: where the preview windows (150 x 150) and
    // the support window (560 x 420) would open beside or over the window.
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("expected");
    const QRect laptop(0, 0, 1366, 740);
    // This screen's usable area begins at y = 27, below a panel, and ends at 27 + 693 = 720. The
    // origin therefore has to be added when a window is pushed back inside.
    const QRect small(0, 27, 1280, 693);
    QTest::newRow("fits where wanted")
        << laptop << QPoint(100, 100) << QSize(166, 198) << QPoint(100, 100);
    // The window would reach x = 1171 + 166 = 1337 on a screen 1280 wide, so it moves left to 1280
    // - 166 = 1114; y is kept.
    QTest::newRow("beside the window, off the right")
        << small << QPoint(1171, 40) << QSize(166, 198) << QPoint(1114, 40);
    // The bottom edge would be at 383 + 468 = 851, below 740, so y becomes 740 - 468 = 272.
    QTest::newRow("support window off the bottom")
        << laptop << QPoint(403, 383) << QSize(576, 468) << QPoint(403, 272);
    QTest::newRow("above the panel at the top")
        << small << QPoint(10, 0) << QSize(166, 198) << QPoint(10, 27);
    // It cannot fit in either direction, so the top left corner of the usable area wins and the
    // rest runs off to the right and below.
    QTest::newRow("larger than the screen")
        << small << QPoint(500, 500) << QSize(2000, 900) << QPoint(0, 27);
}

void TestWindow::imageWindowsStayOnScreen() {
    QFETCH(QRect, available);
    QFETCH(QPoint, wanted);
    QFETCH(QSize, size);
    QFETCH(QPoint, expected);
    const QPoint placed = placedInside(wanted, size, available);
    QCOMPARE(placed, expected);
    // Besides the expected point, the whole window is checked to lie inside, which is possible
    // only if it is no larger than the area.
    if (size.width() <= available.width() && size.height() <= available.height())
        QVERIFY(available.contains(QRect(placed, size)));
}

void TestWindow::pictureFittedIntoArea_data() {
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<QSize>("expected");
    // A picture that fits is not enlarged.
    QTest::newRow("fits: as it is") << QSize(400, 300) << QSize(600, 600) << QSize(400, 300);
    QTest::newRow("camera photo, halved twice")
        << QSize(2000, 1500) << QSize(600, 600) << QSize(600, 450);
    // The height decides: 333 / 807 is about 0.4126, and 1077 times that is 444.4, cut to 444.
    QTest::newRow("odd sizes") << QSize(1077, 807) << QSize(500, 333) << QSize(444, 333);
    // The width decides: 500 * 600 / 700 is 428.6, and the expected 428 shows that fractions are
    // cut off, not rounded.
    QTest::newRow("less than twice too large")
        << QSize(700, 500) << QSize(600, 600) << QSize(600, 428);
    QTest::newRow("panorama") << QSize(6001, 1001) << QSize(600, 600) << QSize(600, 100);
    // No room gives a null image, whose size is (0, 0), and not an error.
    QTest::newRow("no area") << QSize(800, 600) << QSize(0, 0) << QSize(0, 0);
}

// Left half red, right half blue, a green frame 4 pixels wide all round, as
// the search draws face frames: each keeps its colour and place when scaled.
void TestWindow::pictureFittedIntoArea() {
    QFETCH(QSize, pictureSize);
    QFETCH(QSize, area);
    QFETCH(QSize, expected);
    cv::Mat picture(pictureSize.height(), pictureSize.width(), CV_8UC3, cv::Scalar(0, 0, 255));
    // colRange() is a view into the same pixels, so setTo() colours the right half of the picture
    // itself. The colours are in blue-green-red order until matToQImage() swaps them.
    picture.colRange(picture.cols / 2, picture.cols).setTo(cv::Scalar(255, 0, 0));
    // Four pixels wide once scaled.
    const int frame = 4 * std::max(1, pictureSize.width() / std::max(1, expected.width()));
    // A line is drawn centred on the border, so half of it falls outside the picture and the
    // thickness is doubled. For 2000 pixels shown at 600, frame is 4 * (2000 / 600 = 3) = 12,
    // which scales to about 4 pixels.
    cv::rectangle(picture, cv::Rect(0, 0, picture.cols, picture.rows), cv::Scalar(0, 255, 0),
                  2 * frame);
    const QImage image = Widget::matToQImage(picture);
    const QImage fitted = pictureFittedInto(image, area);
    QCOMPARE(fitted.size(), expected);
    QCOMPARE(fitted.isNull(), expected.isEmpty());
    if (fitted.isNull()) return;
    // The three points are a quarter and three quarters across and the very edge, at half height,
    // so the two inner ones lie far from the frame and from the line where red meets blue. The
    // limits leave room for blending by the scaling, more of it in the narrow frame.
    const int middle = fitted.height() / 2;
    const QColor left = fitted.pixelColor(fitted.width() / 4, middle);
    const QColor right = fitted.pixelColor(fitted.width() * 3 / 4, middle);
    const QColor edge = fitted.pixelColor(0, middle);
    QVERIFY2(left.red() > 240 && left.green() < 15 && left.blue() < 15, qPrintable(left.name()));
    QVERIFY2(right.blue() > 240 && right.red() < 15 && right.green() < 15,
             qPrintable(right.name()));
    QVERIFY2(edge.green() > 200 && edge.red() < 60 && edge.blue() < 60, qPrintable(edge.name()));
    // The picture itself is left as it was.
    QCOMPARE(image.pixelColor(pictureSize.width() / 4, pictureSize.height() / 2), QColor(Qt::red));
}

SORTIVO_QTEST_MAIN(TestWindow)
#include "test_window.moc"
