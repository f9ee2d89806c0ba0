/*
 * Prints log lines and messages around a progress line that stays last on the terminal. Text bound
 * for that terminal first erases the line, then the saved progress text is drawn again below it.
 * One mutex, taken by the public methods, guards this sequence and the drawing state.
 */
#include "cli/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "run/folders.h"

namespace sortivo {

namespace {

constexpr qint64 redrawIntervalMs = 250;

void writeUtf8(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

bool sameTerminal(int a, int b) {
    // Without this check two regular files could match, since st_rdev identifies a device only for
    // device files.
    if (isatty(a) != 1 || isatty(b) != 1) return false;
    struct stat first {
    }, second{};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

}  // namespace

Console::Console()
    : progressShown_(isatty(STDERR_FILENO) == 1),
      logSharesTerminal_(sameTerminal(STDOUT_FILENO, STDERR_FILENO)) {}

void Console::logLine(const QString &line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (logSharesTerminal_) eraseProgress();
    // A file name's newline or escape sequence never makes a line of its own.
    writeUtf8(stdout, printableText(line) + QLatin1Char('\n'));
    if (logSharesTerminal_) drawProgress();
}

void Console::message(const QString &text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    eraseProgress();
    writeUtf8(stderr, text + QLatin1Char('\n'));
    drawProgress();
}

void Console::updateProgress(int done, int total, int found) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!progressShown_ || progressEnded_) return;
    meter_.update(done, total, found);
    // The meter has already counted this update, so skipping a redraw loses nothing. With calls at
    // 0, 100 and 260 ms, the first and third draw.
    if (sinceRedraw_.isValid() && sinceRedraw_.elapsed() < redrawIntervalMs) return;
    sinceRedraw_.start();
    progressText_ = meter_.text();
    drawProgress();
}

void Console::endProgress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    eraseProgress();
    progressEnded_ = true;
}

// Expects the caller to hold mutex_; locking it again here would deadlock.
void Console::eraseProgress() {
    if (!progressDrawn_) return;
    writeUtf8(stderr, QStringLiteral("\r\033[K"));
    progressDrawn_ = false;
}

void Console::drawProgress() {
    if (!progressShown_ || progressEnded_ || progressText_.isEmpty()) return;
    // Clearing after the text removes the tail of a longer previous line without flicker from
    // blanking first.
    writeUtf8(stderr, QStringLiteral("\r") + progressText_ + QStringLiteral("\033[K"));
    progressDrawn_ = true;
}

}  // namespace sortivo
