// The inside of CascadeDetector: the cascade as read from its file, laid out
// for one scale's integral images, and the two window scanners.
#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

namespace sortivo {

namespace haarcascade {

// Up to three weighted rectangles inside the detection window.
struct Feature {
    cv::Rect rects[3];
    float weights[3] = {0, 0, 0};
};

// A split: go `left` when the feature value is below the threshold. A positive
// child is a node of the same tree, zero or less the leaf numbered -child.
struct Node {
    int feature;
    float threshold;
    int left;
    int right;
};

struct Tree {
    int firstNode;
    int nodeCount;
    int firstLeaf;  // nodeCount + 1 leaves
};

struct Stage {
    int firstTree;
    int treeCount;
    float threshold;
};

struct Cascade {
    cv::Size window;
    std::vector<Feature> features;
    std::vector<Node> nodes;
    std::vector<Tree> trees;
    std::vector<float> leaves;
    std::vector<Stage> stages;
    int maxTreeNodes = 0;
};

// scanAvx2 keeps a tree's node results in registers: up to this many nodes.
inline constexpr int avx2MaxTreeNodes = 16;

// The integral images of one scale. Window origins step by `phases` columns,
// so the columns are split by their remainder into `phases` planes, one after
// the other: neighbouring windows then read neighbouring elements. Sums wrap
// around modulo 2^32 like OpenCV's 32-bit integrals; differences stay exact.
struct IntegralPlanes {
    const int32_t *sums;
    const int32_t *squares;
    int phases;
    int planeStride;  // elements per row of a plane
    int planeSize;    // elements per plane
};

// A node with its feature's corners as offsets from a window's first element.
struct PlacedNode {
    int32_t corners[3][4];  // top left, top right, bottom left, bottom right
    float weights[3];
    bool thirdRect;  // OpenCV adds the third rectangle only for a non-zero weight
    float threshold;
    int left;
    int right;
};

struct PlacedCascade {
    std::vector<PlacedNode> nodes;
    const Cascade *cascade;
    int32_t normCorners[4];  // the window less a one-pixel border
    double normArea;
};

PlacedCascade placeCascade(const Cascade &cascade, const IntegralPlanes &planes);

inline int32_t rectSum(const int32_t *window, const int32_t corners[4]) {
    const auto at = [window](int32_t offset) { return static_cast<uint32_t>(window[offset]); };
    return static_cast<int32_t>(at(corners[0]) - at(corners[1]) - at(corners[2]) + at(corners[3]));
}

// In OpenCV's order of float operations.
inline float featureSum(const PlacedNode &node, const int32_t *window) {
    float sum = node.weights[0] * static_cast<float>(rectSum(window, node.corners[0])) +
                node.weights[1] * static_cast<float>(rectSum(window, node.corners[1]));
    if (node.thirdRect)
        sum += node.weights[2] * static_cast<float>(rectSum(window, node.corners[2]));
    return sum;
}

// The first stage from `first` on that rejects the window, or the number of
// stages when none does. Stage sums are doubles, added in tree order.
inline int firstFailingStage(const PlacedCascade &placed, const int32_t *window, float normFactor,
                             int first) {
    const Cascade &cascade = *placed.cascade;
    const int stageCount = static_cast<int>(cascade.stages.size());
    for (int s = first; s < stageCount; ++s) {
        const Stage &stage = cascade.stages[s];
        double stageSum = 0;
        for (int t = stage.firstTree; t < stage.firstTree + stage.treeCount; ++t) {
            const Tree &tree = cascade.trees[t];
            int next = 0;
            do {
                const PlacedNode &node = placed.nodes[tree.firstNode + next];
                const double value = featureSum(node, window) * normFactor;
                next = value < node.threshold ? node.left : node.right;
            } while (next > 0);
            stageSum += cascade.leaves[tree.firstLeaf - next];
        }
        if (stageSum < stage.threshold) return s;
    }
    return stageCount;
}

// The windows of one scale: rows 0, rowStep, ... below rowEnd; per row the
// windows 0 .. windowsPerRow - 1, window j starting at column j * phases.
struct ScaleScan {
    IntegralPlanes planes;
    int windowsPerRow;
    int rowEnd;
};

// Fills integral columns 1 .. n of one row with AVX2 and returns n, a multiple
// of 8 * phases up to `cols`; the caller does the rest of the row. sum[p] and
// square[p] point at the row in plane p, the row above lies `stride` before.
// rowSum and rowSquares come back as the running sums up to column n.
int integrateRowAvx2(const uint8_t *pixels, int cols, int phases, int stride, uint32_t *const sum[],
                     uint32_t *const square[], uint32_t &rowSum, uint32_t &rowSquares);

// Appends the origins (column, row) of the windows that pass every stage, in
// OpenCV's order: row by row, left to right, with its skip after a window
// that fails the first stage.
void scanScalar(const PlacedCascade &placed, const ScaleScan &scan, std::vector<cv::Point> &hits);
// The same with eight windows at a time; needs AVX2.
void scanAvx2(const PlacedCascade &placed, const ScaleScan &scan, std::vector<cv::Point> &hits);

}  // namespace haarcascade

}  // namespace sortivo
