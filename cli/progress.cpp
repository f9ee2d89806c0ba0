/*
 * Turns photo counts into a status line with speed and time left. Each update stores the counts,
 * and the first positive one also starts the clock; the text is computed from them on request.
 */
#include "cli/progress.h"

#include <cmath>

namespace {

QString durationText(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 gives 1分00秒, not 60秒.
    const qint64 whole = std::llround(seconds);
    if (whole >= 3600)
        return QString::fromUtf8("%1时%2分")
            .arg(whole / 3600)
            .arg(whole % 3600 / 60, 2, 10, QLatin1Char('0'));
    if (whole >= 60)
        return QString::fromUtf8("%1分%2秒")
            .arg(whole / 60)
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    return QString::fromUtf8("%1秒").arg(whole);
}

}  // namespace

void ProgressMeter::update(int done, int total, int found) {
    done_ = done;
    total_ = total;
    found_ = found;
    // Photos already done at this point are left out of the rate.
    if (doneAtStart_ < 0 && done > 0) {
        doneAtStart_ = done;
        sinceStart_.start();
    }
}

double ProgressMeter::photosPerSecond() const {
    if (doneAtStart_ < 0 || done_ <= doneAtStart_) return 0.0;
    const qint64 elapsedMs = sinceStart_.elapsed();
    // From 10 to 30 photos in 4000 ms gives 5.0 per second.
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
    return QString::fromUtf8("已分析 %1/%2 张  %3 张/秒  剩余 %4  找到 %5 张")
        .arg(done_)
        .arg(total_)
        .arg(rateText, left)
        .arg(found_);
}
