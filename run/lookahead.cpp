#include "run/lookahead.h"

#include <algorithm>

namespace sortivo {

LookAhead::LookAhead(int jobCount, int workers, const FaceRoad &road, const FaceDescriber &network,
                     Examine examine)
    : jobCount_(jobCount), workers_(std::max(1, workers)), examine_(std::move(examine)) {
    for (int i = 0; i < workers_; ++i) {
        tools_.push_back(std::make_unique<Worker>());
        tools_.back()->road = road.makeWorker();
        tools_.back()->describer.copyNetworkOf(network);
    }
    for (auto &tools : tools_) threads_.emplace_back([this, &tools] { work(*tools); });
}

LookAhead::~LookAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : threads_) thread.join();
}

void LookAhead::work(Worker &worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stopping_ || (nextJob_ < jobCount_ &&
                                 nextJob_ < takenUpTo_ + photosAheadPerWorker * workers_);
        });
        if (stopping_) return;
        const int job = nextJob_++;
        lock.unlock();
        ExaminedPhoto result = examine_(job, *worker.road, worker.describer);
        lock.lock();
        done_.emplace(job, std::move(result));
        changed_.notify_all();
    }
}

ExaminedPhoto LookAhead::take(int job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this, job] { return done_.count(job) != 0; });
    ExaminedPhoto result = std::move(done_.at(job));
    done_.erase(job);
    takenUpTo_ = job + 1;
    changed_.notify_all();
    return result;
}

int defaultWorkerCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace sortivo
