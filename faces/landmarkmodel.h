// The 68-point landmark model: dlib's shape_predictor, read by an own reader
// of dlib's serialization. dlib reads its sixteen million numbers through a
// stream, one call per byte, which cost about half a second of CPU in every
// process that cut a face; this reader decodes the same bytes from memory,
// into the same dlib types, and converts each number with dlib's own
// conversion, so the model is dlib's value for value.
#pragma once

#include <dlib/image_processing/full_object_detection.h>
#include <dlib/image_processing/shape_predictor.h>

#include <QString>
#include <ostream>
#include <vector>

namespace sortivo {

class LandmarkModel {
public:
    // Throws dlib::serialization_error when the file cannot be read or is
    // not a shape_predictor as dlib writes it.
    explicit LandmarkModel(const QString &path);

    // The landmarks of the face in `box`: dlib's shape_predictor::operator(),
    // step for step.
    template <typename Image>
    dlib::full_object_detection operator()(const Image &image, const dlib::rectangle &box) const {
        dlib::matrix<float, 0, 1> currentShape = initialShape_;
        std::vector<float> featurePixelValues;
        for (unsigned long iter = 0; iter < forests_.size(); ++iter) {
            dlib::impl::extract_feature_pixel_values(image, box, currentShape, initialShape_,
                                                     anchorIdx_[iter], deltas_[iter],
                                                     featurePixelValues);
            unsigned long leaf = 0;
            for (unsigned long i = 0; i < forests_[iter].size(); ++i)
                currentShape += forests_[iter][i](featurePixelValues, leaf);
        }
        const dlib::point_transform_affine toImage = dlib::impl::unnormalizing_tform(box);
        std::vector<dlib::point> parts(currentShape.size() / 2);
        for (unsigned long i = 0; i < parts.size(); ++i)
            parts[i] = toImage(dlib::impl::location(currentShape, i));
        return dlib::full_object_detection(box, parts);
    }

    // Writes the model as dlib writes a shape_predictor.
    void serialize(std::ostream &out) const;

private:
    // shape_predictor's members, in the order dlib writes them.
    dlib::matrix<float, 0, 1> initialShape_;
    std::vector<std::vector<dlib::impl::regression_tree>> forests_;
    std::vector<std::vector<unsigned long>> anchorIdx_;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas_;
};

}  // namespace sortivo
