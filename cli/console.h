// The command line's two streams: the search log on standard output, messages
// and the progress line on standard error. Both carry UTF-8 whatever the locale.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <mutex>

#include "run/progress.h"

namespace sortivo {

class Console {
public:
    // The progress line is shown only when standard error is a terminal.
    Console();

    // One log line on standard output, flushed at once, so a log followed
    // with `tail -f` or piped into a script is never behind the search.
    void logLine(const QString &line);
    // A message on standard error; safe from any thread.
    void message(const QString &text);
    // Redraws the progress line at most four times a second.
    void updateProgress(int done, int total, int found);
    // Erases the progress line for good.
    void endProgress();

private:
    void eraseProgress();
    void drawProgress();

    std::mutex mutex_;
    const bool progressShown_;
    // Log lines would otherwise be written into the middle of the progress line.
    const bool logSharesTerminal_;
    bool progressDrawn_ = false;
    bool progressEnded_ = false;
    ProgressMeter meter_;
    QString progressText_;
    QElapsedTimer sinceRedraw_;
};

}  // namespace sortivo
