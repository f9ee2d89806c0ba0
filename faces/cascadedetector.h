// A Haar cascade face detector of our own that returns, rectangle for
// rectangle, what OpenCV's detectMultiScale returns on one thread with the
// search's fixed parameters, only faster.
#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

namespace sortivo {

namespace haarcascade {
struct Cascade;
}

class CascadeDetector {
public:
    enum class Path { Automatic, Scalar, Avx2 };

    // Milliseconds of the calling thread's CPU time spent in each step.
    struct StepTimes {
        double pyramid = 0;     // scaling the image to every window size
        double integral = 0;    // sums and sums of squares
        double evaluation = 0;  // running the stages over the windows
        double grouping = 0;    // merging neighbouring candidates
    };

    CascadeDetector();
    ~CascadeDetector();
    CascadeDetector(CascadeDetector &&) noexcept;
    CascadeDetector &operator=(CascadeDetector &&) noexcept;

    // Reads the cascade XML with cv::FileStorage. False when the file cannot be read or uses
    // something this detector does not evaluate (then use OpenCV): another feature or stage
    // type, tilted features, categorical splits, the old format.
    bool load(const std::string &cascadePath);
    bool loaded() const;

    // The list cv::CascadeClassifier::detectMultiScale(grey, out, 1.2, 3, 0, {20,20}, {0,0}) gives
    // on one thread, element for element. `grey` is 8-bit, 1 channel (already equalised).
    // Keeps no state between calls: one object may serve several threads at once.
    // Avx2 runs the scalar code on a processor without AVX2 and for trees of more than 16 splits.
    std::vector<cv::Rect> detect(const cv::Mat &grey, Path path = Path::Automatic) const;
    // The same, adding the time of each step to `times`.
    std::vector<cv::Rect> detect(const cv::Mat &grey, Path path, StepTimes &times) const;

    // The windows that pass every stage, before grouping: what detectMultiScale gives with
    // minNeighbors 0.
    std::vector<cv::Rect> candidates(const cv::Mat &grey, Path path = Path::Automatic) const;

    static bool avx2Available();

private:
    std::vector<cv::Rect> passingWindows(const cv::Mat &grey, Path path, StepTimes &times) const;

    std::unique_ptr<const haarcascade::Cascade> cascade;
};

// Runs both detectors on the shipped check image; true when the lists are equal, the faces
// and the candidates before grouping. OpenCV runs on one thread for this call. Writes one line
// to the debug output when the answer is false.
bool cascadeDetectorAgrees(const CascadeDetector &own, cv::CascadeClassifier &opencv,
                           const std::string &checkImagePath);
inline constexpr char detectorCheckImageName[] = "detector-check.png";  // in the run folder

// Makes every later detect call drop its last rectangle, so that tests can see the callers
// fall back to OpenCV.
void setCascadeDetectorFaultForTesting(bool on);

}  // namespace sortivo
