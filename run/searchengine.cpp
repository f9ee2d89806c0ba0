#include "run/searchengine.h"

#include <QFileInfo>

#include "run/frontdesk.h"

namespace sortivo {

namespace {

// Passes a pass's reports on as signals. The faces are copied, as the pass
// goes on using what they were cut from; the finished photo is handed over.
class SignallingObserver : public SearchObserver {
public:
    explicit SignallingObserver(SearchEngine &engine) : engine_(engine) {}
    void logLine(const QString &line) override { emit engine_.logLine(line); }
    void referenceFace(const cv::Mat &face) override { emit engine_.referenceFace(face.clone()); }
    void matchingFace(const cv::Mat &chip) override { emit engine_.matchingFace(chip.clone()); }
    void photoDone(const cv::Mat &framed) override { emit engine_.photoDone(framed); }

private:
    SearchEngine &engine_;
};

}  // namespace

SearchEngine::SearchEngine(SearchSession &session, QObject *parent)
    : QObject(parent), session_(session) {
    // Now, before the engine's thread starts: its passes must never change
    // OpenCV's thread count while the window draws with OpenCV.
    keepOpenCvOnOneThread();
    qRegisterMetaType<cv::Mat>();
    qRegisterMetaType<SearchSession::PassEnd>();
    qRegisterMetaType<ReferenceAnalysis>();
}

void SearchEngine::proceed() { mayProceed_.release(); }

void SearchEngine::requestStop() {
    stopRequested_ = true;
    session_.setPauseRequested(true);
    mayProceed_.release();
}

void SearchEngine::runPass(const SearchInputs &inputs) {
    // A leftover permission (a stop, a late proceed) must not let this pass
    // run ahead of its receiver.
    mayProceed_.tryAcquire(mayProceed_.available());
    SignallingObserver observer(*this);
    const auto betweenPhotos = [this] {
        const int left = session_.photosLeft();
        const int examined = session_.photosExamined();
        emit photoFinished(examined, examined + left, session_.matchCount());
        if (!stopRequested_) mayProceed_.acquire();
    };
    emit passEnded(session_.runPass(inputs, describer_, observer, betweenPhotos));
}

void SearchEngine::warmUp(const std::shared_ptr<FaceRoad> &road, const QString &dataFolder) {
    SearchSession::warmUp(*road, dataFolder, describer_);
    emit warmedUp();
}

void SearchEngine::analyseReference(const QString &fileName, const std::shared_ptr<FaceRoad> &road,
                                    const QString &storedFace, const QString &dataFolder) {
    ReferenceAnalysis result;
    result.fileName = fileName;
    result.road = road;
    // Named as missing, never as a photo without faces.
    const QFileInfo photo(fileName);
    if (!photo.exists() && !photo.isSymLink()) {
        result.failure = ReferenceAnalysis::Failure::PhotoMissing;
        return emit referenceAnalysed(result);
    }
    try {
        ReferenceDetector detector(road);
        if (detector.load(dataFolder)) {
            result.photo = detector.choose(fileName, storedFace);
            result.face = detector.faceOf(result.photo);
        } else {
            result.failure = ReferenceAnalysis::Failure::DetectorMissing;
        }
    } catch (const std::exception &) {
        // OpenCV, dlib or memory: the photo counts as one without a usable face.
        result.photo = ReferencePhoto();
    }
    emit referenceAnalysed(result);
}

}  // namespace sortivo
