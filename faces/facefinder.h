// One face detector per thread: the classifier, loaded once, the project's
// own faster evaluation of the same cascade, and the steps that turn a photo
// into its face list.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>

#include "faces/cascadedetector.h"
#include "faces/facedetector.h"

namespace sortivo {

class FaceFinder {
public:
    // False when the cascade file is missing or damaged. The own detector is
    // not used until a self-check (or another finder's) has vouched for it.
    bool load(const std::string &cascadePath = cascadeFileName);
    bool loaded() const { return !classifier_.empty(); }

    // Runs the own detector and OpenCV's on the check picture shipped with the
    // program; the own detector is used from then on only when both agree. A
    // wrong rectangle must never reach a user.
    bool checkOwnDetector(const std::string &checkImagePath = detectorCheckImageName);
    // Takes the verdict of a check made by another finder on the same cascade.
    void useOwnDetector(bool use) { useOwn_ = use && own_.loaded(); }
    bool usesOwnDetector() const { return useOwn_; }

    // Loads the cascade only when the first photo needs it, with the own
    // detector as another finder's check decided: a search of photos that
    // are all in the face index then never parses the cascade again.
    void loadWhenNeeded(const std::string &cascadePath, bool useOwnDetector);

    // The faces of a blue-green-red photo in the detector's order. The list is
    // the same on every machine as long as OpenCV's detector, when it is the
    // one used, runs on one thread (see SearchSession): with more, candidates
    // arrive in the order the threads finish.
    // Throws std::runtime_error when a cascade left to load cannot be loaded.
    FaceList find(const cv::Mat &photo);

private:
    std::string pendingCascade_;
    bool pendingOwn_ = false;
    cv::CascadeClassifier classifier_;
    CascadeDetector own_;
    bool useOwn_ = false;
};

// Where the self-check picture lies beside a cascade file.
std::string checkImageBeside(const std::string &cascadePath);

}  // namespace sortivo
