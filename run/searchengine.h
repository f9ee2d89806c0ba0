// Runs the window's searches and reference-photo analyses on a thread of its
// own. It reports by signals, which reach the window queued; the window never
// waits for it except when the program ends.
#pragma once

#include <QMetaType>
#include <QObject>
#include <QSemaphore>
#include <QString>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>

#include "faces/facedescriptor.h"
#include "faces/faceroad.h"
#include "faces/referenceface.h"
#include "reference/referencephoto.h"
#include "run/searchsession.h"

namespace sortivo {

// What analysing a reference photo gave: a detector that could not be loaded,
// or the photo's outcome.
struct ReferenceAnalysis {
    // DetectorMissing: the road's detector (cascade or landmark model) could not be loaded.
    // PhotoMissing: the photo is gone (moved away after it was chosen).
    enum class Failure { None, DetectorMissing, PhotoMissing };
    Failure failure = Failure::None;
    QString fileName;
    std::shared_ptr<FaceRoad> road;  // the road that analysed it
    ReferencePhoto photo;
    ReferenceFace face;  // the accepted photo's face; invalid otherwise
};

class SearchEngine : public QObject {
    Q_OBJECT

public:
    // The session keeps the search's state across passes; the engine runs its
    // passes and owns the face network they use.
    explicit SearchEngine(SearchSession &session, QObject *parent = nullptr);

    // Runs one pass of the session. After each photo it reports photoFinished
    // and waits for proceed(), so that whatever the receiver handled before
    // (a pause pressed meanwhile) counts for the photo in hand.
    void runPass(const SearchInputs &inputs);
    // Loads ahead what a search on `road` needs first (the face network, the
    // detector), so that the next search starts at once; reports warmedUp.
    void warmUp(const std::shared_ptr<FaceRoad> &road, const QString &dataFolder);
    // Counts, frames and stores the face of a reference photo for `road`.
    void analyseReference(const QString &fileName, const std::shared_ptr<FaceRoad> &road,
                          const QString &storedFace, const QString &dataFolder);

    // Both may be called from any thread.
    // The receiver has caught up with the photo last finished.
    void proceed();
    // Ends a running pass after its photo in hand, without waiting for proceed().
    void requestStop();

signals:
    void logLine(const QString &line);
    void referenceFace(const cv::Mat &face);
    void matchingFace(const cv::Mat &chip);
    void photoDone(const cv::Mat &framed);
    void photoFinished(int examined, int total, int matches);
    // Queued reports find their argument types by the names written here,
    // so these are written in full, as they are registered.
    void passEnded(sortivo::SearchSession::PassEnd end);
    void warmedUp();
    void referenceAnalysed(const sortivo::ReferenceAnalysis &result);

private:
    SearchSession &session_;
    FaceDescriber describer_;
    QSemaphore mayProceed_;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace sortivo

Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(sortivo::SearchSession::PassEnd)
Q_DECLARE_METATYPE(sortivo::ReferenceAnalysis)
