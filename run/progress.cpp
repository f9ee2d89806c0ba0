/*
 * Turns the counts of a running search into one line of text with speed and time left. text() and
 * pausedText() only format what the last update() stored. The rate runs from a baseline that the
 * first update with a finished photo sets and restartRate() discards.
 */
#include "run/progress.h"

#include <cmath>

#include "texts/messages.h"

namespace sortivo {

using messages::text;

namespace {

// Rounds before choosing the form, so 59.6 seconds becomes 60 and reads as 1 minute 00; 3725 gives
// 1 hour 02.
QString durationText(double seconds) {
    const qint64 whole = std::llround(seconds);
    if (whole >= 3600)
        return text(messages::progressHoursMinutes)
            .arg(whole / 3600)
            .arg(whole % 3600 / 60, 2, 10, QLatin1Char('0'));
    if (whole >= 60)
        return text(messages::progressMinutesSeconds)
            .arg(whole / 60)
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return text(messages::progressSeconds).arg(whole);
}

}  // namespace

void ProgressMeter::update(int done, int total, int found) {
    done_ = done;
    total_ = total;
    found_ = found;
    if (doneAtStart_ < 0 && done > 0) {
        doneAtStart_ = done;
        sinceStart_.start();
    }
}

void ProgressMeter::restartRate() { doneAtStart_ = -1; }

double ProgressMeter::photosPerSecond() const {
    // The baseline photo itself does not count: from 3 done to 8 done in 2000 ms gives 5 * 1000 /
    // 2000 = 2.5.
    if (doneAtStart_ < 0 || done_ <= doneAtStart_) return 0.0;
    const qint64 elapsedMs = sinceStart_.elapsed();
    return elapsedMs > 0 ? (done_ - doneAtStart_) * 1000.0 / elapsedMs : 0.0;
}

QString ProgressMeter::text() const {
    const double rate = photosPerSecond();
    const QString unknown = QStringLiteral("--");
    const QString rateText = rate > 0.0 ? QString::number(rate, 'f', 1) : unknown;
    QString left = unknown;
    if (done_ >= total_)
        left = durationText(0);
    else if (rate > 0.0)
        left = durationText((total_ - done_) / rate);
    return messages::text(messages::progressLine)
        .arg(done_)
        .arg(total_)
        .arg(rateText, left)
        .arg(found_);
}

QString ProgressMeter::pausedText() const {
    return messages::text(messages::progressPaused).arg(done_).arg(total_).arg(found_);
}

}  // namespace sortivo
