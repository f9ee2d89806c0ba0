// Finding frontal faces with OpenCV's Haar cascade.
#pragma once

#include <QString>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

namespace sortivo {

// Opened by bare name, so it is looked up in the current working folder.
inline constexpr char cascadeFileName[] = "haarcascade_frontalface_alt2.xml";

// Paths go to OpenCV and dlib as 8-bit text in the local encoding.
inline std::string localPath(const QString &path) { return path.toLocal8Bit().toStdString(); }

// Loads the face cascade, by default by its bare name from the current folder;
// a damaged file counts as missing.
bool loadFaceCascade(cv::CascadeClassifier &cascade, const std::string &path = cascadeFileName);

using FaceList = std::vector<cv::Rect>;

// Shrinks a photo by a factor chosen from its width alone, so that detection
// works on at most about 1500 columns. May give 0 rows or columns for a thin strip.
cv::Mat reducePhoto(const cv::Mat &photo);

// The size reducePhoto gives a photo of `photoSize` pixels.
cv::Size reducedPhotoSize(const cv::Size &photoSize);

// True when reducePhoto would yield an image with no pixels.
bool reducesToNothing(const cv::Mat &photo);

// Faces in the classifier's own order, in the pixel coordinates of `image`
// (8-bit, 3 channels, blue-green-red). The image is left unchanged.
FaceList detectFaces(cv::CascadeClassifier &classifier, const cv::Mat &image);

}  // namespace sortivo
