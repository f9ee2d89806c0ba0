// Workers that decode, reduce and search the next photos while the photo in
// hand is described, shown and copied. Each worker has its own classifier.
// The workers together run at most photosAheadPerWorker photos each ahead of
// the photo in hand, so memory stays bounded; results are handed out strictly
// in list order.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faces/facefinder.h"
#include "run/photoanalysis.h"

namespace sortivo {

class LookAhead {
public:
    // Photos cost unequal times: with one photo each, a worker that finished
    // early would wait for its neighbour's slower photo to be taken. A photo
    // waits as its reduced picture, a few megabytes.
    static constexpr int photosAheadPerWorker = 2;

    // Analyses job k (0, 1, 2, ...) with the worker's own finder.
    using Analyse = std::function<PhotoAnalysis(int job, FaceFinder &finder)>;

    // `jobCount` jobs on `workers` threads (at least one). Each worker's
    // finder loads the cascade in its own thread when it first needs it, using
    // the own detector when `ownDetector` (the verdict of the pass's self-check).
    LookAhead(int jobCount, int workers, const std::string &cascadePath, bool ownDetector,
              Analyse analyse);
    // Drops the work ahead and waits for the photos in the workers' hands.
    ~LookAhead();

    LookAhead(const LookAhead &) = delete;
    LookAhead &operator=(const LookAhead &) = delete;

    // The result of job k, waiting for it if need be. Jobs are taken in order.
    PhotoAnalysis take(int job);

private:
    void work(FaceFinder &finder);

    const int jobCount_;
    const int workers_;
    Analyse analyse_;
    std::vector<std::unique_ptr<FaceFinder>> finders_;
    std::vector<std::thread> threads_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int nextJob_ = 0;    // the next job a worker picks up
    int takenUpTo_ = 0;  // jobs below this have been handed out
    bool stopping_ = false;
    std::map<int, PhotoAnalysis> done_;
};

// Look-ahead workers for this machine: one per core.
int defaultWorkerCount();

}  // namespace sortivo
