// Workers that decode, reduce and search the next photos, and compare their
// faces with the reference face, while the photo in hand is logged, shown and
// copied. Each worker has the road's tools and its own copy of the face
// network. The workers together run at most photosAheadPerWorker photos each
// ahead of the photo in hand, so memory stays bounded; results are handed out
// strictly in list order.
#pragma once

#include <QByteArray>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faces/facedescriptor.h"
#include "faces/faceroad.h"
#include "faces/matchrule.h"

namespace sortivo {

struct IndexedPhoto;

// What a worker made of one photo.
struct ExaminedPhoto {
    PhotoAnalysis analysis;
    // The comparison of its faces with the reference face (their distances
    // not yet written), when it was examined.
    PhotoMatch match;
    // A search for several people: the comparisons with the second and later ones.
    std::vector<PhotoMatch> otherMatches;
    bool comparisonFailed = false;  // OpenCV, dlib or memory failed on its faces
    // The descriptors the face index is to keep for it; none when the index
    // is not to learn this photo.
    std::optional<std::vector<FaceDescriptor>> toRemember;
    // Its content fingerprint for the face index, taken before it was read;
    // empty when the index did not need it.
    QByteArray fingerprint;
    // The face index's entry it was served from (it outlives the photo's
    // examination), and whether the index is to store that entry again under
    // this photo's path, stamp and fingerprint: the photo was moved, or the
    // entry lacks its fingerprint.
    const IndexedPhoto *indexEntry = nullptr;
    bool storeEntryAgain = false;
};

class LookAhead {
public:
    // Photos cost unequal times: with one photo each, a worker that finished
    // early would wait for its neighbour's slower photo to be taken. A photo
    // waits as its reduced picture, a few megabytes.
    static constexpr int photosAheadPerWorker = 2;

    // Examines job k (0, 1, 2, ...) with the worker's own road tools and network.
    using Examine =
        std::function<ExaminedPhoto(int job, RoadWorker &worker, FaceDescriber &describer)>;

    // `jobCount` jobs on `workers` threads (at least one). Each worker has
    // tools of its own made by `road`, whose detector is loaded; its network
    // is a copy of `network`'s.
    LookAhead(int jobCount, int workers, const FaceRoad &road, const FaceDescriber &network,
              Examine examine);
    // Drops the work ahead and waits for the photos in the workers' hands.
    ~LookAhead();

    LookAhead(const LookAhead &) = delete;
    LookAhead &operator=(const LookAhead &) = delete;

    // The result of job k, waiting for it if need be. Jobs are taken in order.
    ExaminedPhoto take(int job);

private:
    struct Worker {
        std::unique_ptr<RoadWorker> road;
        FaceDescriber describer;
    };

    void work(Worker &worker);

    const int jobCount_;
    const int workers_;
    Examine examine_;
    std::vector<std::unique_ptr<Worker>> tools_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int nextJob_ = 0;    // the next job a worker picks up
    int takenUpTo_ = 0;  // jobs below this have been handed out
    bool stopping_ = false;
    std::map<int, ExaminedPhoto> done_;
};

// Look-ahead workers for this machine: one per core.
int defaultWorkerCount();

}  // namespace sortivo
