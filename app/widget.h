// The main window: the form, the window state and every user action.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QThread>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "run/progress.h"
#include "run/searchsession.h"

class Ui_Widget;
class QCheckBox;
class QCloseEvent;
class QLineEdit;
namespace sortivo {
class SearchEngine;
struct ReferenceAnalysis;
}  // namespace sortivo

class Widget : public QWidget {
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // Wraps the picture's pixels without copying them; a three-channel picture
    // is reordered to red-green-blue in place. The image is valid only while
    // the picture's buffer lives.
    static QImage matToQImage(cv::Mat picture);

    // Makes the whole window, frame included, fit into `available` (a screen's
    // available geometry): the picture area's minimum gives way first. On a
    // large enough screen the form keeps its own sizes.
    void fitInto(const QRect &available, const QMargins &frame);
    // The same for the window's own screen, now and once more when the
    // window manager has framed the shown window.
    void fitToScreen();

    // The photo folder dialog's starting folder, and the reference photo dialog's.
    QString photoFolderDialogStart() const;
    QString referenceDialogStart() const;

    // A search, a reference photo's analysis or the loading of what a search
    // needs is under way on the engine's thread, or a search's outcome is
    // being shown (boxes included).
    bool engineBusy() const {
        return searching || analysingReference || showingOutcome || warmUpsPending > 0;
    }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keeps the picture scaled to its area and the accurate-mode control
    // beside the last button as the row moves.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void on_btn_image_clicked();
    void on_btn_start_clicked();
    void on_btn_stop_clicked();
    void on_btn_quit_clicked();
    void on_pushButtonInput_clicked();
    void on_pushButtonOutput_clicked();
    void on_Widget_destroyed();
    void on_btn_donate_clicked();

private:
    void initWindow();
    // Counts, frames and stores the face of a reference photo for the road
    // the accurate-mode control chooses.
    void analyseReferencePhoto(const QString &fileName, bool storeFace = true);
    // The same for several photos of one person, stored together at the end.
    void analysePersonPhotos(const QStringList &fileNames);
    void takePersonPhoto(const sortivo::ReferenceAnalysis &result);
    void showReferenceAnalysis(const sortivo::ReferenceAnalysis &result);
    // The accurate-mode control was switched: remembered, and the last
    // chosen reference photo analysed again for the new road.
    void accurateModeToggled(bool on);
    // Makes the road the accurate-mode control names.
    void takeRoadFromControl();
    // After a restart: the face the last reference photo stored on the chosen
    // road is offered again, so a start needs no new choice.
    void offerLastReference();
    void placeAccurateControl();
    void restoreFolders();
    void rememberFolder(const char *key, const QString &folder);
    void acceptTypedFolder(QLineEdit *field, const char *key, QWidget *next);
    void runSearch();
    // What the form holds now, for a search to start with.
    sortivo::SearchInputs inputsFromForm() const;
    // The folders, the road or the reference face changed since the paused
    // search started.
    bool formDiffersFromSearch() const;
    // Pause and resume only while a search runs or is paused.
    void updatePauseButton();
    // Has the engine load what a search on the chosen road needs first, while
    // the user fills in the form.
    void warmUpEngine();
    void photoFinished(int examined, int total, int matches);
    void passEnded(sortivo::SearchSession::PassEnd end);
    // Stops the engine's thread once its work in hand is done.
    void stopEngine();
    // Quit and close: the engine stops, then the event loop ends.
    void endForQuit();
    void showReferenceFace(const cv::Mat &face);
    void showMatchingFace(const cv::Mat &chip);
    void explainEntryFailure();
    void showCompletion(const QString &outputFolder);
    void openOnDesktop(const QUrl &url);
    void showPreview(const cv::Mat &picture);
    void showReferencePreview(const cv::Mat &framedPhoto);
    void showPicture(const QImage &picture, const cv::Mat &pixels);
    void scalePictureToArea();
    QSize pictureAreaSize() const;
    void showProgress(int examined, int total, int matches, bool force);
    QPoint previewWindowPosition(int slot) const;
    void appendLog(const QString &line);
    QMargins frameMargins() const;

    Ui_Widget *ui;
    QCheckBox *accurateControl = nullptr;  // 精准模式: the accurate road
    QImage previewImage;
    // The picture at its own size, showing the pixels of fullPicturePixels;
    // the picture area shows it scaled down to fit.
    QImage fullPicture;
    cv::Mat fullPicturePixels;
    cv::CascadeClassifier faceCascade;
    int referenceFaceCount = 0;
    // The road the accurate-mode control names, and the face the last
    // reference photo gave on it: the window's own, whatever another program
    // stores meanwhile.
    std::shared_ptr<sortivo::FaceRoad> chosenRoad;
    sortivo::ReferenceFace referenceFace;
    QString workFolder;
    // Where the face cascade and the model file were found at start-up.
    QString dataFolder;
    // The search: its photos, position, counts and pause switch. Only one
    // runs at a time: a start or a new reference photo is refused meanwhile.
    sortivo::SearchSession session;
    // Runs the session's passes and the reference analyses on its own thread.
    std::unique_ptr<sortivo::SearchEngine> engine;
    QThread engineThread;
    bool searching = false;
    // What the running, paused or last search was started with, checked by
    // the start checks; every pass of it runs with exactly these.
    sortivo::SearchInputs searchInputs;
    bool analysingReference = false;
    int warmUpsPending = 0;
    // The last photo the engine finished, until it is drawn.
    cv::Mat finishedPhoto;
    bool showingOutcome = false;
    // Inputs turned off while a reference photo is analysed, and where the focus was.
    QList<QPointer<QWidget>> offDuringAnalysis;
    QPointer<QWidget> focusBeforeAnalysis;
    QString statusBeforeAnalysis;
    // The reference photo last chosen, and the person's further photos chosen with it.
    QString referencePhoto;
    QStringList furtherReferencePhotos;
    // Several photos of one person, analysed one after the other: those still
    // to analyse, and the faces and chips of those accepted so far.
    QStringList personPhotosPending;
    sortivo::ReferenceFace personSoFar;
    std::vector<cv::Mat> personChips;
    sortivo::ProgressMeter progress;
    QElapsedTimer sinceProgressShown;
    bool followsScreen = false;  // fitToScreen was called
    bool fittedAfterShow = false;
    // Quit or close pressed while the reference photo was being analysed.
    bool quitRequested = false;
};
