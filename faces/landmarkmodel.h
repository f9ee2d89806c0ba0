// The 68-point landmark model: dlib's shape_predictor, read by an own reader
// of dlib's serialization. dlib reads its sixteen million numbers through a
// stream, one call per byte, which cost about half a second of CPU in every
// process that cut a face; this reader decodes the same bytes from memory and
// converts each number with dlib's own conversion, so the model is dlib's
// value for value. Its trees are kept flat, their leaves in one block of
// memory, and a face's landmarks are dlib's shape_predictor's, step for step.
#pragma once

#include <dlib/image_processing/full_object_detection.h>
#include <dlib/image_processing/shape_predictor.h>

#include <QString>
#include <memory>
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
        std::vector<const float *> chosen;
        for (unsigned long iter = 0; iter < forests_.size(); ++iter) {
            dlib::impl::extract_feature_pixel_values(image, box, currentShape, initialShape_,
                                                     anchorIdx_[iter], deltas_[iter],
                                                     featurePixelValues);
            // Each tree's leaf, as regression_tree::operator() finds it.
            chosen.clear();
            for (const Tree &tree : forests_[iter]) {
                const Split *const splits = splits_.data() + tree.firstSplit;
                unsigned long i = 0;
                while (i < tree.splits) {
                    if ((float)featurePixelValues[splits[i].idx1] -
                            (float)featurePixelValues[splits[i].idx2] >
                        splits[i].thresh)
                        i = 2 * i + 1;
                    else
                        i = 2 * i + 2;
                }
                chosen.push_back(leafValues(tree.firstLeaf + i - tree.splits));
            }
            // Then the leaves added in the trees' order, each a few trees
            // after it was asked for: they lie far apart in memory.
            for (size_t t = 0; t < chosen.size(); ++t) {
                if (t + leavesAhead < chosen.size())
                    for (long j = 0; j < shapeSize_; j += 16)
                        __builtin_prefetch(chosen[t + leavesAhead] + j);
                const float *const leaf = chosen[t];
                for (long j = 0; j < shapeSize_; ++j) currentShape(j) += leaf[j];
            }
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
    // A regression tree's split: dlib's split_feature.
    struct Split {
        unsigned long idx1, idx2;
        float thresh;
    };
    // A regression tree: its splits in splits_ and its leaves (one more
    // than the splits) among the leaf values.
    struct Tree {
        size_t firstSplit;
        unsigned long splits;
        size_t firstLeaf;
    };
    // Every leaf's values, one leaf after another, in memory of their own:
    // a face reads one leaf of each of thousands of trees spread over tens
    // of megabytes, so the memory asks for huge pages.
    struct LeafMemory {
        explicit LeafMemory(size_t capacity);
        ~LeafMemory();
        LeafMemory(const LeafMemory &) = delete;
        LeafMemory &operator=(const LeafMemory &) = delete;
        float *values;
        size_t bytes;
    };
    static constexpr size_t leavesAhead = 8;

    const float *leafValues(size_t leaf) const { return leaves_->values + leaf * shapeSize_; }

    // shape_predictor's members, in the order dlib writes them, its trees
    // kept flat.
    dlib::matrix<float, 0, 1> initialShape_;
    long shapeSize_ = 0;
    std::vector<std::vector<Tree>> forests_;
    std::vector<Split> splits_;
    std::unique_ptr<LeafMemory> leaves_;
    std::vector<std::vector<unsigned long>> anchorIdx_;
    std::vector<std::vector<dlib::vector<float, 2>>> deltas_;
};

}  // namespace sortivo
