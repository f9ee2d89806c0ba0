#include "faces/cascadedetector.h"

#include <QDebug>
#include <atomic>
#include <cmath>
#include <ctime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "faces/haarcascade.h"

namespace sortivo {

using namespace haarcascade;

namespace {

// detectMultiScale's fixed parameters in the search.
constexpr double scaleFactor = 1.2;
constexpr int minNeighbours = 3;
constexpr double groupEps = 0.2;
const cv::Size minObjectSize(20, 20);

std::atomic<bool> dropLastRectangle{false};

// --- Reading the cascade -------------------------------------------------

bool readFeature(const cv::FileNode &node, cv::Size window, Feature &feature) {
    if (static_cast<int>(node["tilted"]) != 0) return false;
    const cv::FileNode rects = node["rects"];
    if (!rects.isSeq() || rects.size() == 0 || rects.size() > 3) return false;
    int index = 0;
    for (cv::FileNodeIterator it = rects.begin(); it != rects.end(); ++it, ++index) {
        if ((*it).size() != 5) return false;
        cv::Rect &r = feature.rects[index];
        cv::FileNodeIterator value = (*it).begin();
        value >> r.x >> r.y >> r.width >> r.height >> feature.weights[index];
        if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 || r.x >= window.width ||
            r.y >= window.height || r.x + r.width > window.width || r.y + r.height > window.height)
            return false;
    }
    return true;
}

// A tree whose children all come after their parent cannot loop.
bool wellFormed(const std::vector<Node> &nodes, const Tree &tree, int featureCount) {
    for (int k = 0; k < tree.nodeCount; ++k) {
        const Node &node = nodes[tree.firstNode + k];
        if (node.feature < 0 || node.feature >= featureCount) return false;
        for (const int child : {node.left, node.right}) {
            if (child > 0 ? child <= k || child >= tree.nodeCount : -child > tree.nodeCount)
                return false;
        }
    }
    return true;
}

// The new-format ordered Haar cascade as OpenCV reads it; null for anything else.
std::unique_ptr<Cascade> readCascade(const cv::FileNode &root) {
    // OpenCV lowers every stage threshold by this much when it reads one.
    const float thresholdEps = 1e-5f;
    if (static_cast<std::string>(root["stageType"]) != "BOOST" ||
        static_cast<std::string>(root["featureType"]) != "HAAR")
        return nullptr;
    auto cascade = std::make_unique<Cascade>();
    cascade->window = {static_cast<int>(root["width"]), static_cast<int>(root["height"])};
    if (cascade->window.width < 3 || cascade->window.height < 3 ||
        cascade->window.width > 1000000 || cascade->window.height > 1000000)
        return nullptr;
    const cv::FileNode featureParams = root["featureParams"];
    if (featureParams.empty() || static_cast<int>(featureParams["maxCatCount"]) != 0)
        return nullptr;

    const cv::FileNode stages = root["stages"];
    if (stages.empty() || !stages.isSeq()) return nullptr;
    for (const cv::FileNode stageNode : stages) {
        const cv::FileNode weaks = stageNode["weakClassifiers"];
        if (weaks.empty() || !weaks.isSeq()) return nullptr;
        Stage stage;
        stage.threshold = static_cast<float>(stageNode["stageThreshold"]) - thresholdEps;
        stage.firstTree = static_cast<int>(cascade->trees.size());
        stage.treeCount = static_cast<int>(weaks.size());
        for (const cv::FileNode weak : weaks) {
            const cv::FileNode internalNodes = weak["internalNodes"];
            const cv::FileNode leafValues = weak["leafValues"];
            if (internalNodes.empty() || leafValues.empty() || internalNodes.size() % 4 != 0)
                return nullptr;
            Tree tree;
            tree.firstNode = static_cast<int>(cascade->nodes.size());
            tree.nodeCount = static_cast<int>(internalNodes.size() / 4);
            tree.firstLeaf = static_cast<int>(cascade->leaves.size());
            if (leafValues.size() != static_cast<size_t>(tree.nodeCount) + 1) return nullptr;
            cascade->maxTreeNodes = std::max(cascade->maxTreeNodes, tree.nodeCount);
            for (cv::FileNodeIterator it = internalNodes.begin(); it != internalNodes.end();) {
                Node node;
                node.left = static_cast<int>(*it++);
                node.right = static_cast<int>(*it++);
                node.feature = static_cast<int>(*it++);
                node.threshold = static_cast<float>(*it++);
                cascade->nodes.push_back(node);
            }
            for (const cv::FileNode leaf : leafValues)
                cascade->leaves.push_back(static_cast<float>(leaf));
            cascade->trees.push_back(tree);
        }
        cascade->stages.push_back(stage);
    }
    // With single-split trees OpenCV takes the first leaf below the threshold
    // and the second otherwise, whatever the file says.
    if (cascade->maxTreeNodes == 1) {
        for (Node &node : cascade->nodes) {
            node.left = 0;
            node.right = -1;
        }
    }

    const cv::FileNode features = root["features"];
    if (features.empty() || !features.isSeq()) return nullptr;
    for (const cv::FileNode featureNode : features) {
        Feature feature;
        if (!readFeature(featureNode, cascade->window, feature)) return nullptr;
        cascade->features.push_back(feature);
    }
    const int featureCount = static_cast<int>(cascade->features.size());
    for (const Tree &tree : cascade->trees) {
        if (!wellFormed(cascade->nodes, tree, featureCount)) return nullptr;
    }
    return cascade;
}

// --- Scales and integral images ------------------------------------------

// The scale factors OpenCV keeps for an image, in its order and its float/double mix.
std::vector<float> scalesFor(cv::Size image, cv::Size window) {
    const cv::Size maxObjectSize = image;
    std::vector<float> all;
    for (double factor = 1;; factor *= scaleFactor) {
        const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
        if (size.width > image.width || size.height > image.height) break;
        all.push_back(static_cast<float>(factor));
    }
    std::vector<float> kept;
    for (const float factor : all) {
        const cv::Size size(cvRound(window.width * factor), cvRound(window.height * factor));
        if (size.width > maxObjectSize.width || size.height > maxObjectSize.height) break;
        if (size.width < minObjectSize.width || size.height < minObjectSize.height) continue;
        kept.push_back(factor);
    }
    // When no window size fits the minimum, OpenCV takes the nearest one.
    if (kept.empty() && !all.empty()) {
        size_t nearest = 0;
        double nearestDistance = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            const cv::Size size(cvRound(window.width * all[i]), cvRound(window.height * all[i]));
            const double dw = minObjectSize.width - size.width;
            const double dh = minObjectSize.height - size.height;
            const double distance = dw * dw + dh * dh;
            if (i == 0 || nearestDistance > distance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        kept.push_back(all[nearest]);
    }
    return kept;
}

// Integral images split into column planes, with room for an eight-window
// read past the last window.
class PlanarIntegral {
public:
    void compute(const cv::Mat &image, int phases, bool avx2) {
        const int rows = image.rows + 1;
        const int cols = image.cols + 1;
        const int stride = (cols + phases - 1) / phases;
        const size_t planeSize = static_cast<size_t>(rows) * stride;
        const size_t total = planeSize * phases + readSlack;
        // Not zeroed: compute writes every element a window reads, and the
        // slack is only read for lanes past the row's last window.
        if (capacity < total) {
            sums.reset(new int32_t[total]);
            squares.reset(new int32_t[total]);
            capacity = total;
        }
        planes = {sums.get(), squares.get(), phases, stride, static_cast<int>(planeSize)};
        if (phases == 1)
            fill<1>(image, avx2);
        else
            fill<2>(image, avx2);
        std::fill_n(sums.get() + planeSize * phases, readSlack, 0);
        std::fill_n(squares.get() + planeSize * phases, readSlack, 0);
    }

    const IntegralPlanes &view() const { return planes; }

private:
    static constexpr size_t readSlack = 64;

    // The sums wrap around like OpenCV's 32-bit ones: unsigned arithmetic.
    template <int phases>
    void fill(const cv::Mat &image, bool avx2) {
        const int stride = planes.planeStride;
        const size_t planeSize = planes.planeSize;
        uint32_t *sumPlanes[phases], *squarePlanes[phases];
        for (int p = 0; p < phases; ++p) {
            sumPlanes[p] = reinterpret_cast<uint32_t *>(sums.get()) + p * planeSize;
            squarePlanes[p] = reinterpret_cast<uint32_t *>(squares.get()) + p * planeSize;
            std::fill_n(sumPlanes[p], stride, 0u);
            std::fill_n(squarePlanes[p], stride, 0u);
        }
        for (int row = 1; row <= image.rows; ++row) {
            const uint8_t *pixels = image.ptr<uint8_t>(row - 1);
            uint32_t *sum[phases], *square[phases];
            for (int p = 0; p < phases; ++p) {
                sum[p] = sumPlanes[p] + static_cast<size_t>(row) * stride;
                square[p] = squarePlanes[p] + static_cast<size_t>(row) * stride;
            }
            sum[0][0] = square[0][0] = 0;
            // A plane with one column fewer than the stride: its last element
            // is read only past the row's last window, but must be defined.
            for (int p = (image.cols + 1) % phases; p > 0 && p < phases; ++p)
                sum[p][stride - 1] = square[p][stride - 1] = 0;
            uint32_t rowSum = 0, rowSquares = 0;
            const int done = avx2 ? integrateRowAvx2(pixels, image.cols, phases, stride, sum,
                                                     square, rowSum, rowSquares)
                                  : 0;
            // Column c sits in plane c % phases at c / phases.
            for (int col = done + 1; col <= image.cols;) {
                for (int p = 1; p <= phases && col <= image.cols; ++p, ++col) {
                    const int plane = p % phases, index = col / phases;
                    const uint32_t pixel = pixels[col - 1];
                    rowSum += pixel;
                    rowSquares += pixel * pixel;
                    sum[plane][index] = sum[plane][index - stride] + rowSum;
                    square[plane][index] = square[plane][index - stride] + rowSquares;
                }
            }
        }
    }

    std::unique_ptr<int32_t[]> sums, squares;
    size_t capacity = 0;
    IntegralPlanes planes{};
};

// What lies inside the image; OpenCV drops the rest.
std::vector<cv::Rect> clipped(const std::vector<cv::Rect> &rects, cv::Size image) {
    std::vector<cv::Rect> inside;
    const cv::Rect whole(cv::Point(0, 0), image);
    for (const cv::Rect &rect : rects) {
        const cv::Rect part = rect & whole;
        if (!part.empty()) inside.push_back(part);
    }
    return inside;
}

// CPU time of the calling thread, so that other busy processes do not count.
double threadMs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec * 1e-6;
}

double msSince(double &start) {
    const double now = threadMs();
    const double ms = now - start;
    start = now;
    return ms;
}

}  // namespace

// --- Placing the cascade and the scalar scanner --------------------------

namespace haarcascade {

PlacedCascade placeCascade(const Cascade &cascade, const IntegralPlanes &planes) {
    const auto offset = [&](int x, int y) {
        return (x % planes.phases) * planes.planeSize + y * planes.planeStride + x / planes.phases;
    };
    const auto corners = [&](const cv::Rect &r, int32_t out[4]) {
        out[0] = offset(r.x, r.y);
        out[1] = offset(r.x + r.width, r.y);
        out[2] = offset(r.x, r.y + r.height);
        out[3] = offset(r.x + r.width, r.y + r.height);
    };
    PlacedCascade placed;
    placed.cascade = &cascade;
    placed.nodes.reserve(cascade.nodes.size());
    for (const Node &node : cascade.nodes) {
        const Feature &feature = cascade.features[node.feature];
        PlacedNode p;
        for (int i = 0; i < 3; ++i) {
            corners(feature.rects[i], p.corners[i]);
            p.weights[i] = feature.weights[i];
        }
        p.thirdRect = feature.weights[2] != 0.0f;
        p.threshold = node.threshold;
        p.left = node.left;
        p.right = node.right;
        placed.nodes.push_back(p);
    }
    const cv::Rect norm(1, 1, cascade.window.width - 2, cascade.window.height - 2);
    corners(norm, placed.normCorners);
    placed.normArea = norm.area();
    return placed;
}

namespace {

// OpenCV's result for one window: 1 when it passes every stage, -stage for
// the stage that rejects it, -1 when its contrast is too low to look at.
int evaluateWindow(const PlacedCascade &placed, const int32_t *sums, const int32_t *squares) {
    const int32_t sum = rectSum(sums, placed.normCorners);
    const auto sumOfSquares = static_cast<uint32_t>(rectSum(squares, placed.normCorners));
    double spread = placed.normArea * sumOfSquares - static_cast<double>(sum) * sum;
    if (!(spread > 0.)) return -1;
    spread = std::sqrt(spread);
    const auto normFactor = static_cast<float>(1. / spread);
    if (!(placed.normArea * normFactor < 1e-1)) return -1;

    const int rejecting = firstFailingStage(placed, sums, normFactor, 0);
    return rejecting == static_cast<int>(placed.cascade->stages.size()) ? 1 : -rejecting;
}

}  // namespace

void scanScalar(const PlacedCascade &placed, const ScaleScan &scan, std::vector<cv::Point> &hits) {
    const int step = scan.planes.phases;
    for (int y = 0; y < scan.rowEnd; y += step) {
        const int32_t *sums = scan.planes.sums + static_cast<size_t>(y) * scan.planes.planeStride;
        const int32_t *squares =
            scan.planes.squares + static_cast<size_t>(y) * scan.planes.planeStride;
        for (int j = 0; j < scan.windowsPerRow; ++j) {
            const int result = evaluateWindow(placed, sums + j, squares + j);
            if (result > 0) hits.emplace_back(j * step, y);
            // A window that fails the first stage makes OpenCV skip the next one.
            if (result == 0) ++j;
        }
    }
}

}  // namespace haarcascade

// --- The detector ----------------------------------------------------------

CascadeDetector::CascadeDetector() = default;
CascadeDetector::~CascadeDetector() = default;
CascadeDetector::CascadeDetector(CascadeDetector &&) noexcept = default;
CascadeDetector &CascadeDetector::operator=(CascadeDetector &&) noexcept = default;

bool CascadeDetector::load(const std::string &cascadePath) {
    cascade.reset();
    try {
        cv::FileStorage storage(cascadePath, cv::FileStorage::READ);
        if (!storage.isOpened()) return false;
        cascade = readCascade(storage.getFirstTopLevelNode());
    } catch (const cv::Exception &) {
        cascade.reset();
    }
    return loaded();
}

bool CascadeDetector::loaded() const { return cascade != nullptr; }

bool CascadeDetector::avx2Available() { return __builtin_cpu_supports("avx2"); }

std::vector<cv::Rect> CascadeDetector::detect(const cv::Mat &grey, Path path) const {
    StepTimes ignored;
    return detect(grey, path, ignored);
}

std::vector<cv::Rect> CascadeDetector::detect(const cv::Mat &grey, Path path,
                                              StepTimes &times) const {
    std::vector<cv::Rect> found = passingWindows(grey, path, times);
    double start = threadMs();
    cv::groupRectangles(found, minNeighbours, groupEps);
    found = clipped(found, grey.size());
    times.grouping += msSince(start);
    if (dropLastRectangle && !found.empty()) found.pop_back();
    return found;
}

std::vector<cv::Rect> CascadeDetector::candidates(const cv::Mat &grey, Path path) const {
    StepTimes ignored;
    return clipped(passingWindows(grey, path, ignored), grey.size());
}

std::vector<cv::Rect> CascadeDetector::passingWindows(const cv::Mat &grey, Path path,
                                                      StepTimes &times) const {
    CV_Assert(loaded() && grey.depth() == CV_8U);
    const bool avx2 =
        path != Path::Scalar && avx2Available() && cascade->maxTreeNodes <= avx2MaxTreeNodes;
    const cv::Size window = cascade->window;
    std::vector<cv::Rect> windows;
    if (grey.cols < window.width || grey.rows < window.height) return windows;
    cv::Mat image = grey;
    if (grey.channels() > 1) cv::cvtColor(grey, image, cv::COLOR_BGR2GRAY);
    const std::vector<float> scales = scalesFor(image.size(), window);

    // OpenCV cuts the rows of every scale into stripes sized by the first
    // scale's width; on one thread the last stripe can end a row early.
    int stripes = 0;
    // Every scale is resized into one buffer, as OpenCV does.
    const cv::Mat scaledPixels(image.size(), CV_8U);
    PlanarIntegral integral;
    std::vector<cv::Point> hits;
    for (size_t i = 0; i < scales.size(); ++i) {
        const float scale = scales[i];
        const cv::Size size(cvRound(image.cols / scale), cvRound(image.rows / scale));
        const int step = scale >= 2 ? 1 : 2;
        const cv::Size positions(std::max(size.width + 1 - window.width, 0),
                                 std::max(size.height + 1 - window.height, 0));
        if (i == 0) stripes = cvCeil(positions.width / 32.);
        if (stripes == 0) break;
        const int stripeSize =
            std::max((positions.height / step + stripes - 1) / stripes, 1) * step;
        const int rowEnd = std::min(stripes * stripeSize, positions.height);
        if (positions.width == 0 || rowEnd <= 0) continue;

        double start = threadMs();
        cv::Mat scaled = image;
        if (size != image.size()) {
            scaled = cv::Mat(size, CV_8U, scaledPixels.data);
            cv::resize(image, scaled, size, 0, 0, cv::INTER_LINEAR_EXACT);
        }
        times.pyramid += msSince(start);
        integral.compute(scaled, step, avx2);
        times.integral += msSince(start);

        const ScaleScan scan{integral.view(), (positions.width + step - 1) / step, rowEnd};
        const PlacedCascade placed = placeCascade(*cascade, scan.planes);
        hits.clear();
        if (avx2)
            scanAvx2(placed, scan, hits);
        else
            scanScalar(placed, scan, hits);
        const cv::Size found(cvRound(window.width * scale), cvRound(window.height * scale));
        for (const cv::Point &hit : hits) {
            windows.emplace_back(cvRound(hit.x * scale), cvRound(hit.y * scale), found.width,
                                 found.height);
        }
        times.evaluation += msSince(start);
    }
    return windows;
}

void setCascadeDetectorFaultForTesting(bool on) { dropLastRectangle = on; }

bool cascadeDetectorAgrees(const CascadeDetector &own, cv::CascadeClassifier &opencv,
                           const std::string &checkImagePath) {
    const char *problem = "gives other faces than OpenCV on";
    try {
        const cv::Mat image = cv::imread(checkImagePath, cv::IMREAD_GRAYSCALE);
        if (image.empty()) {
            problem = "cannot be checked without";
        } else if (!own.loaded() || opencv.empty()) {
            problem = "has no cascade to check with";
        } else {
            // A parallel_for_ inside another runs its body in order on the
            // calling thread: OpenCV's one-thread result without changing the
            // process-wide thread count. The candidates are compared as well:
            // a wrong window can hide in a group.
            std::vector<cv::Rect> faces, candidates;
            cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range &) {
                opencv.detectMultiScale(image, faces, scaleFactor, minNeighbours, 0, minObjectSize,
                                        cv::Size(0, 0));
                opencv.detectMultiScale(image, candidates, scaleFactor, 0, 0, minObjectSize,
                                        cv::Size(0, 0));
            });
            if (own.candidates(image) == candidates && own.detect(image) == faces) return true;
        }
    } catch (const cv::Exception &) {
        problem = "failed its check on";
    }
    qDebug().noquote() << "Own face detector" << problem
                       << QString::fromLocal8Bit(checkImagePath.c_str()) << "- using OpenCV's";
    return false;
}

}  // namespace sortivo
