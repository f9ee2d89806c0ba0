// The progress of a search at a glance: for the command line's progress line
// and the window's status line.
#pragma once

#include <QElapsedTimer>
#include <QString>

namespace sortivo {

// Photos done of the total, photos per second, time left and photos found,
// short enough for an 80-column terminal.
class ProgressMeter {
public:
    void update(int done, int total, int found);
    // After a pause the rate is measured afresh: the paused time is no work.
    void restartRate();
    QString text() const;
    // The same counts, saying that the search is paused.
    QString pausedText() const;

private:
    double photosPerSecond() const;

    int done_ = 0;
    int total_ = 0;
    int found_ = 0;
    // The rate is measured from the end of the first photo: before it, the
    // model file loads and the look-ahead workers fill up.
    int doneAtStart_ = -1;
    QElapsedTimer sinceStart_;
};

}  // namespace sortivo
