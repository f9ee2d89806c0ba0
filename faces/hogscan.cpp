// The scan itself. Built once into the program as sortivo_hog_scan_portable
// and once into the AVX2 module under the name HOG_SCAN_FUNCTION gives. The
// module also holds the own scan (HOG_OWN_SCAN_FUNCTION) and its check.
#include <dlib/image_processing/frontal_face_detector.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Declared again here: hogscan.h needs Qt, which the AVX2 module does without.
namespace sortivo {
std::string embeddedFrontalDetector();
}

#ifndef HOG_SCAN_FUNCTION
#define HOG_SCAN_FUNCTION sortivo_hog_scan_portable
#endif

namespace {

// dlib's frontal face detector as dlib serializes it, decompressed by the build
// (hogscan_writedetector): dlib's own decompression took about half a second.
const unsigned char serializedFrontalDetector[] = {
#include "hogscan_detector.inc"
};

dlib::frontal_face_detector decodeFrontalDetector() {
    std::istringstream in(sortivo::embeddedFrontalDetector());
    dlib::frontal_face_detector detector;
    dlib::deserialize(detector, in);
    return detector;
}

// A view of caller-owned grey pixels in dlib's generic image interface.
struct GreyView {
    const uint8_t *pixels;
    long width;
    long height;
    size_t stride;
};

}  // namespace

namespace dlib {
template <>
struct image_traits<GreyView> {
    typedef unsigned char pixel_type;
};
}  // namespace dlib

namespace {

long num_rows(const GreyView &image) { return image.height; }
long num_columns(const GreyView &image) { return image.width; }
const void *image_data(const GreyView &image) { return image.pixels; }
long width_step(const GreyView &image) { return static_cast<long>(image.stride); }

}  // namespace

std::string sortivo::embeddedFrontalDetector() {
    return std::string(reinterpret_cast<const char *>(serializedFrontalDetector),
                       sizeof serializedFrontalDetector);
}

#ifdef HOG_OWN_SCAN_FUNCTION
#include <algorithm>
#include <cmath>
#include <cstring>

#include "faces/hogfeatures.h"
#include "faces/hogfilters.h"
#include "faces/hogscreen.h"

namespace {

using Scanner = dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>;
using FeaturePyramid = dlib::array<dlib::array<dlib::array2d<float>>>;

// The decoded detector's filters as the own scan uses them: for each of its
// filter banks the separable parts in dlib's order and the bank's threshold.
struct OwnDetector {
    dlib::frontal_face_detector dlibDetector;
    std::vector<sortivo::hog::FilterBank> banks;
    // The banks as the screen uses them, where it runs.
    std::vector<sortivo::hog::ScreenBank> screenBanks;
    std::vector<double> thresholds;
    sortivo::hog::PyramidShape shape;
    // False when dlib would take a path the own scan does not have: then the
    // check fails and dlib's scan is used.
    bool supported = true;
};

bool haveAvx512() {
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0;
    }();
    return have;
}

// Whether the screen (hogscreen.h) multiplies in bfloat16, or in 16-bit
// integers with AVX2 alone.
bool haveBf16Screen() {
    static const bool have = [] {
        __builtin_cpu_init();
        return haveAvx512() && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512bf16");
    }();
    return have;
}

std::vector<sortivo::hog::ScreenBank> screenBanksFor(
    const std::vector<sortivo::hog::FilterBank> &banks, bool bf16) {
    std::vector<sortivo::hog::ScreenBank> screens;
    for (const sortivo::hog::FilterBank &bank : banks)
        screens.push_back(bf16 ? sortivo::hog::screenBank(bank)
                               : sortivo::hog::screenBankInt16(bank));
    return screens;
}

OwnDetector makeOwnDetector() {
    OwnDetector own{decodeFrontalDetector(), {}, {}, {}, {}, true};
    const Scanner &scanner = own.dlibDetector.get_scanner();
    // The own features are those of cells of several pixels.
    if (scanner.get_cell_size() < 2) own.supported = false;
    for (unsigned long k = 0; k < own.dlibDetector.num_detectors(); ++k) {
        const Scanner::fhog_filterbank bank =
            scanner.build_fhog_filterbank(own.dlibDetector.get_w(k));
        sortivo::hog::FilterBank filters;
        filters.rows = bank.filters[0].nr();
        filters.cols = bank.filters[0].nc();
        for (size_t i = 0; i < bank.row_filters.size(); ++i)
            for (size_t j = 0; j < bank.row_filters[i].size(); ++j)
                filters.parts.push_back(
                    {static_cast<int>(i),
                     {bank.row_filters[i][j].begin(), bank.row_filters[i][j].end()},
                     {bank.col_filters[i][j].begin(), bank.col_filters[i][j].end()}});
        // dlib filters with the whole filters when that is cheaper; the
        // separable path is the one built here. The column ring holds 64 rows.
        if (bank.num_separable_filters() >
                bank.filters.size() * std::min(bank.filters[0].nr(), bank.filters[0].nc()) / 3.0 ||
            filters.parts.empty() || filters.rows > 64 || scanner.get_padding() != 0)
            own.supported = false;
        own.banks.push_back(std::move(filters));
        own.thresholds.push_back(own.dlibDetector.get_w(k)(scanner.get_num_dimensions()));
    }
    // The screen's sums hold filters of up to 30 taps each way; longer ones
    // are filtered exactly everywhere.
    bool screenHolds = true;
    for (const sortivo::hog::FilterBank &bank : own.banks)
        screenHolds = screenHolds && bank.rows <= 30 && bank.cols <= 30;
    if (screenHolds) own.screenBanks = screenBanksFor(own.banks, haveBf16Screen());
    own.shape = {static_cast<int>(scanner.get_cell_size()),
                 own.banks[0].rows,
                 own.banks[0].cols,
                 scanner.get_min_pyramid_layer_width(),
                 scanner.get_min_pyramid_layer_height(),
                 scanner.get_max_pyramid_levels()};
    return own;
}

const OwnDetector &ownDetector() {
    static const OwnDetector own = makeOwnDetector();
    return own;
}

// dlib's feature pyramid for the image, as its scanner loads it.
void loadFeatures(const GreyView &image, const OwnDetector &own, FeaturePyramid &feats) {
    const Scanner &scanner = own.dlibDetector.get_scanner();
    dlib::impl::create_fhog_pyramid<dlib::pyramid_down<6>>(
        image, scanner.get_feature_extractor(), feats, static_cast<int>(scanner.get_cell_size()),
        static_cast<int>(own.banks[0].rows), static_cast<int>(own.banks[0].cols),
        scanner.get_min_pyramid_layer_width(), scanner.get_min_pyramid_layer_height(),
        scanner.get_max_pyramid_levels());
}

// One level's feature planes, wherever they were computed.
struct LevelView {
    long rows = 0, cols = 0;
    std::vector<const float *> planes;
};

// The features the own scan filters: the own pyramid, built with AVX-512
// where the processor has it, else with AVX2.
struct Features {
    std::vector<sortivo::hog::FeatureLevel> own;
    sortivo::hog::PyramidScratch scratch;
    std::vector<LevelView> levels;
    // The levels as the screen reads them, where it runs.
    std::vector<sortivo::hog::ScreenLevel> screen;
};

// The levels as the screen of `banks` reads them.
void prepareScreen(const std::vector<LevelView> &levels,
                   const std::vector<sortivo::hog::ScreenBank> &banks,
                   std::vector<sortivo::hog::ScreenLevel> &screen) {
    screen.resize(levels.size());
    for (size_t l = 0; l < levels.size(); ++l)
        (banks.at(0).integer ? sortivo::hog::screenLevelPrepareInt16
                             : sortivo::hog::screenLevelPrepare)(levels[l].planes, levels[l].rows,
                                                                 levels[l].cols, screen[l]);
}

sortivo::hog::Area screenLevel(const sortivo::hog::FilterBank &bank,
                               const sortivo::hog::ScreenBank &screen,
                               const sortivo::hog::ScreenLevel &level, const LevelView &view,
                               double threshold, std::vector<sortivo::hog::Candidate> &candidates,
                               double &margin, sortivo::hog::ScreenScratch &scratch,
                               float *screened = nullptr) {
    return (screen.integer ? sortivo::hog::screenLevelInt16 : sortivo::hog::screenLevel)(
        bank, screen, level, view.planes, threshold, candidates, margin, scratch, screened);
}

void loadOwnFeatures(const GreyView &image, const OwnDetector &own, Features &features,
                     bool avx512 = haveAvx512()) {
    (avx512 ? sortivo::hog::featurePyramidAvx512 : sortivo::hog::featurePyramidAvx2)(
        image.pixels, image.width, image.height, image.stride, own.shape, features.own,
        features.scratch);
    features.levels.clear();
    for (const sortivo::hog::FeatureLevel &level : features.own) {
        LevelView view{level.rows, level.cols, {}};
        for (int i = 0; i < 31; ++i) view.planes.push_back(level.plane(i));
        features.levels.push_back(std::move(view));
    }
}

// Whether the own features are dlib's, level by level and plane by plane,
// bit for bit.
bool sameFeatures(const FeaturePyramid &dlibs, const Features &features) {
    if (features.levels.size() != dlibs.size()) return false;
    for (unsigned long l = 0; l < dlibs.size(); ++l) {
        const LevelView &level = features.levels[l];
        if (dlibs[l].size() != 31) return false;
        for (int i = 0; i < 31; ++i) {
            const dlib::array2d<float> &plane = dlibs[l][static_cast<unsigned long>(i)];
            if (plane.nr() != level.rows || plane.nc() != level.cols) return false;
            if (plane.size() != 0 &&
                std::memcmp(&plane[0][0], level.planes[static_cast<size_t>(i)],
                            sizeof(float) * static_cast<size_t>(plane.size())) != 0)
                return false;
        }
    }
    return true;
}

sortivo::hog::Area filterLevel(const sortivo::hog::FilterBank &bank, const LevelView &level,
                               std::vector<float> &saliency, std::vector<float> &scratch) {
    if (level.rows == 0 || level.cols == 0) return {0, 0, -1, -1};
    saliency.resize(static_cast<size_t>(level.rows * level.cols));
    return haveAvx512() ? sortivo::hog::filterLevelAvx512(bank, level.planes, level.rows,
                                                          level.cols, saliency.data(), scratch)
                        : sortivo::hog::filterLevelAvx2(bank, level.planes, level.rows, level.cols,
                                                        saliency.data(), scratch);
}

// What dlib's object_detector does with its scanner's output, with the own
// filters: each bank's hits level by level, row by row, sorted as dlib sorts
// them; all banks' hits sorted by confidence; a hit that overlaps one kept
// before it is dropped, whichever banks found them.
std::vector<dlib::rectangle> ownScan(const GreyView &image, const OwnDetector &own,
                                     const std::vector<sortivo::hog::FilterBank> &banks,
                                     const std::vector<sortivo::hog::ScreenBank> &screenBanks) {
    thread_local Features features;
    thread_local std::vector<float> saliency, scratch;
    thread_local sortivo::hog::ScreenScratch screenScratch;
    thread_local std::vector<sortivo::hog::Candidate> candidates;
    loadOwnFeatures(image, own, features);
    const bool screen = !screenBanks.empty();
    if (screen) prepareScreen(features.levels, screenBanks, features.screen);
    const Scanner &scanner = own.dlibDetector.get_scanner();
    const auto &extractor = scanner.get_feature_extractor();
    const int cellSize = static_cast<int>(scanner.get_cell_size());
    const dlib::pyramid_down<6> pyramid;
    std::vector<std::pair<double, dlib::rectangle>> hits;
    std::vector<dlib::rect_detection> all;
    for (size_t k = 0; k < banks.size(); ++k) {
        const sortivo::hog::FilterBank &bank = banks[k];
        const double threshold = own.thresholds[k];
        hits.clear();
        for (unsigned long l = 0; l < features.levels.size(); ++l) {
            const auto hit = [&](long r, long c, float value) {
                if (!(value >= threshold)) return;
                const dlib::rectangle box = extractor.feats_to_image(
                    dlib::centered_rect(dlib::point(c, r), bank.cols, bank.rows), cellSize,
                    static_cast<int>(bank.rows), static_cast<int>(bank.cols));
                hits.emplace_back(value, pyramid.rect_up(box, l));
            };
            if (screen) {
                double margin;
                screenLevel(bank, screenBanks[k], features.screen[l], features.levels[l], threshold,
                            candidates, margin, screenScratch);
                for (const sortivo::hog::Candidate &candidate : candidates)
                    hit(candidate.row, candidate.col, candidate.response);
                continue;
            }
            const sortivo::hog::Area area =
                filterLevel(bank, features.levels[l], saliency, scratch);
            const long cols = features.levels[l].cols;
            for (long r = area.top; r <= area.bottom; ++r)
                for (long c = area.left; c <= area.right; ++c)
                    hit(r, c, saliency[static_cast<size_t>(r * cols + c)]);
        }
        std::sort(hits.rbegin(), hits.rend(), dlib::impl::compare_pair_rect);
        for (const auto &hit : hits) {
            dlib::rect_detection found;
            found.detection_confidence = hit.first - threshold;
            found.weight_index = k;
            found.rect = hit.second;
            all.push_back(found);
        }
    }
    if (banks.size() > 1) std::sort(all.rbegin(), all.rend());
    const dlib::test_box_overlap overlaps = own.dlibDetector.get_overlap_tester();
    std::vector<dlib::rectangle> kept;
    for (const dlib::rect_detection &found : all) {
        bool covered = false;
        for (const dlib::rectangle &box : kept) covered = covered || overlaps(box, found.rect);
        if (!covered) kept.push_back(found.rect);
    }
    return kept;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int HOG_OWN_SCAN_FUNCTION(
    const uint8_t *grey, int width, int height, size_t stride,
    void (*found)(void *, long, long, long, long), void *context) {
    try {
        const OwnDetector &own = ownDetector();
        const std::vector<dlib::rectangle> boxes =
            ownScan(GreyView{grey, width, height, stride}, own, own.banks, own.screenBanks);
        for (const dlib::rectangle &box : boxes)
            found(context, box.left(), box.top(), box.right(), box.bottom());
        return static_cast<int>(boxes.size());
    } catch (const std::exception &) {
        return -1;
    }
}

// Whether the screened filters find on the level every window whose dlib
// response (`expected`, inside `area`) reaches the threshold, with that
// response, and stay within their margin of dlib's everywhere; and whether
// the exact response computed alone equals dlib's at windows spread over the
// level.
bool screenIsExact(const sortivo::hog::FilterBank &bank, const sortivo::hog::ScreenBank &screen,
                   double threshold, const LevelView &level,
                   const sortivo::hog::ScreenLevel &screenLevelData,
                   const dlib::array2d<float> &expected, const dlib::rectangle &area) {
    std::vector<float> screened(static_cast<size_t>(level.rows * level.cols));
    std::vector<sortivo::hog::Candidate> candidates;
    sortivo::hog::ScreenScratch scratch;
    double margin;
    const sortivo::hog::Area got = screenLevel(bank, screen, screenLevelData, level, threshold,
                                               candidates, margin, scratch, screened.data());
    if (area.is_empty()) return got.right < got.left || got.bottom < got.top;
    if (got.left != area.left() || got.top != area.top() || got.right != area.right() ||
        got.bottom != area.bottom())
        return false;
    size_t next = 0;
    for (long r = area.top(); r <= area.bottom(); ++r)
        for (long c = area.left(); c <= area.right(); ++c) {
            const float dlibs = expected[r][c];
            if (next < candidates.size() && candidates[next].row == r &&
                candidates[next].col == c) {
                if (!(candidates[next++].response == dlibs)) return false;
            } else if (dlibs >= threshold) {
                return false;
            }
            if (!(std::fabs(screened[static_cast<size_t>(r * level.cols + c)] - dlibs) <= margin))
                return false;
            // Alone, at both ends of every row (where dlib's sums differ)
            // and at windows spread between.
            if ((c == area.left() || c == area.right() || (r * 7 + c) % 31 == 0) &&
                !(sortivo::hog::exactResponse(bank, level.planes, level.rows, level.cols, r, c) ==
                  dlibs))
                return false;
        }
    return next == candidates.size();
}

// 1 when the own scan equals dlib's on the image: every feature of every
// level, every filter output of every bank on every level, bit for bit, and
// the faces found, in order; else 0, or -1 when the check could not run. A
// wrong scan to test the check with: with `fault` 1 the own scan's first
// filter tap is one step off, with 2 one of its features, with 3 the screen
// of its first bank passes over every window its screened response puts
// below the threshold.
extern "C" __attribute__((visibility("default"))) int HOG_OWN_CHECK_FUNCTION(const uint8_t *grey,
                                                                             int width, int height,
                                                                             size_t stride,
                                                                             int fault) {
    try {
        const OwnDetector &own = ownDetector();
        if (!own.supported) return 0;
        std::vector<sortivo::hog::FilterBank> banks = own.banks;
        if (fault == 1) {
            float &tap = banks[0].parts[0].row[0];
            tap = std::nextafter(tap, 2 * tap);
        }
        const GreyView image{grey, width, height, stride};
        FeaturePyramid feats;
        loadFeatures(image, own, feats);
        Features features;
        loadOwnFeatures(image, own, features);
        if (fault == 2) {
            // The first feature that is not zero, one step up.
            for (const LevelView &level : features.levels) {
                float *const values = const_cast<float *>(level.rows ? level.planes[0] : nullptr);
                const long count = 31 * level.rows * level.cols;
                const auto found = std::find_if(values, values + count, [](float v) { return v; });
                if (found == values + count) continue;
                *found = std::nextafter(*found, 2 * *found);
                break;
            }
        }
        // The features of the pyramid the scan uses, and where that is the
        // AVX-512 build, those of the AVX2 build too.
        if (!sameFeatures(feats, features)) return 0;
        if (haveAvx512()) {
            Features avx2;
            loadOwnFeatures(image, own, avx2, false);
            if (!sameFeatures(feats, avx2)) return 0;
        }
        // Every bank's filter output on every level.
        const Scanner &scanner = own.dlibDetector.get_scanner();
        std::vector<float> saliency, scratch;
        // The screen the scan uses, and where that multiplies in bfloat16,
        // the integer screen too.
        std::vector<std::vector<sortivo::hog::ScreenBank>> screens;
        std::vector<std::vector<sortivo::hog::ScreenLevel>> screenLevels;
        if (!own.screenBanks.empty()) {
            screens.push_back(screenBanksFor(banks, !own.screenBanks[0].integer));
            if (!own.screenBanks[0].integer) screens.push_back(screenBanksFor(banks, false));
        }
        for (std::vector<sortivo::hog::ScreenBank> &screen : screens) {
            if (fault == 3) screen[0].marginScale = 0;
            screenLevels.emplace_back();
            prepareScreen(features.levels, screen, screenLevels.back());
        }
        for (unsigned long k = 0; k < own.dlibDetector.num_detectors(); ++k) {
            const Scanner::fhog_filterbank bank =
                scanner.build_fhog_filterbank(own.dlibDetector.get_w(k));
            for (unsigned long l = 0; l < feats.size(); ++l) {
                dlib::array2d<float> expected;
                const dlib::rectangle area =
                    dlib::impl::apply_filters_to_fhog(bank, feats[l], expected);
                for (size_t i = 0; i < screens.size(); ++i)
                    if (!screenIsExact(banks[k], screens[i][k], own.thresholds[k],
                                       features.levels[l], screenLevels[i][l], expected, area))
                        return 0;
                const sortivo::hog::Area got =
                    filterLevel(banks[k], features.levels[l], saliency, scratch);
                if (got.left != area.left() || got.top != area.top() || got.right != area.right() ||
                    got.bottom != area.bottom())
                    return 0;
                const long cols = features.levels[l].cols;
                for (long r = area.top(); r <= area.bottom(); ++r)
                    for (long c = area.left(); c <= area.right(); ++c)
                        if (!(saliency[static_cast<size_t>(r * cols + c)] == expected[r][c]))
                            return 0;
            }
        }
        dlib::frontal_face_detector detector = own.dlibDetector;
        const std::vector<sortivo::hog::ScreenBank> unscreened;
        return ownScan(image, own, banks, screens.empty() ? unscreened : screens[0]) ==
                       detector(image)
                   ? 1
                   : 0;
    } catch (const std::exception &) {
        return -1;
    }
}
#endif

extern "C" __attribute__((visibility("default"))) int HOG_SCAN_FUNCTION(
    const uint8_t *grey, int width, int height, size_t stride,
    void (*found)(void *, long, long, long, long), void *context) {
    try {
        // The detector keeps scratch state while it scans: one per thread,
        // each a copy of one decoded once.
        static const dlib::frontal_face_detector decoded = decodeFrontalDetector();
        thread_local dlib::frontal_face_detector detector = decoded;
        const std::vector<dlib::rectangle> boxes = detector(GreyView{grey, width, height, stride});
        for (const dlib::rectangle &box : boxes)
            found(context, box.left(), box.top(), box.right(), box.bottom());
        return static_cast<int>(boxes.size());
    } catch (const std::exception &) {
        return -1;
    }
}
