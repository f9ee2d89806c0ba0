// The main window: the form, the window state and every user action.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "run/searchsession.h"

class Ui_Widget;
class QCheckBox;
class QCloseEvent;
class WindowSearchObserver;

class Widget : public QWidget {
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

    // Wraps the picture's pixels without copying them; a three-channel picture
    // is reordered to red-green-blue in place. The image is valid only while
    // the picture's buffer lives.
    static QImage matToQImage(cv::Mat picture);

protected:
    void closeEvent(QCloseEvent *event) override;
    // Keeps the accurate-mode control beside the last button as the row moves.
    bool eventFilter(QObject *watched, QEvent *event) override;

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
    friend class WindowSearchObserver;

    void initWindow();
    // Counts, frames and stores the face of a reference photo for the road
    // the accurate-mode control chooses.
    void analyseReferencePhoto(const QString &fileName);
    // The accurate-mode control was switched: remembered, and the last
    // chosen reference photo analysed again for the new road.
    void accurateModeToggled(bool on);
    SearchRoad chosenRoad() const;
    void placeAccurateControl();
    QString storedFacePath(SearchRoad road) const;
    void runSearch();
    void explainEntryFailure();
    void showPreview(const cv::Mat &picture);
    void showReferencePreview(const cv::Mat &framedPhoto);
    QPoint previewWindowPosition(int slot) const;
    void appendLog(const QString &line);

    Ui_Widget *ui;
    QCheckBox *accurateControl = nullptr;  // 精准模式: the accurate road
    QImage previewImage;
    cv::CascadeClassifier faceCascade;
    int referenceFaceCount = 0;
    QString workFolder;
    // The search: its photos, position, counts and pause switch. Only one
    // runs at a time: a start or a new reference photo is refused meanwhile.
    SearchSession session;
    // The reference photo last chosen, and the road of the search started
    // last (a resume keeps it).
    QString referencePhoto;
    SearchRoad searchRoad = SearchRoad::Standard;
};
