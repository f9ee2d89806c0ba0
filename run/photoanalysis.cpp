#include "run/photoanalysis.h"

#include <opencv2/imgcodecs.hpp>

#include "faces/facefinder.h"

PhotoAnalysis analysePhoto(const QString &path, FaceFinder *finder) {
    PhotoAnalysis result;
    try {
        const cv::Mat photo = cv::imread(localPath(path), cv::IMREAD_COLOR);
        if (photo.empty()) return result;
        if (reducesToNothing(photo)) {
            result.verdict = PhotoVerdict::TooThin;
            return result;
        }
        result.reduced = reducePhoto(photo);
        if (finder) result.faces = finder->find(result.reduced);
        result.verdict = PhotoVerdict::Examined;
    } catch (const std::exception &) {
        // cv::Exception and std::bad_alloc alike: this photo only.
        result = PhotoAnalysis();
    }
    return result;
}
