// Small helpers shared by the window's actions that touch OpenCV.
#pragma once

#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include <string>

// Paths go to OpenCV and dlib as 8-bit text in the local encoding.
inline std::string localPath(const QString &path) { return path.toLocal8Bit().toStdString(); }

// Loads the face cascade by its bare name; a damaged file counts as missing.
bool loadFaceCascade(cv::CascadeClassifier &cascade);

// Shows a message box titled "AI提示您" without a parent window.
void showHint(const QString &text);
