/*
 * Prepares posted batches one at a time, in posting order, on a thread that the first post starts;
 * the mutex guards the queue and the stop flag.
 */
#include "feed_worker.h"

namespace mivor {

FeedWorker::~FeedWorker() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _stop = true;
    _queue.clear();
  }
  _wake.notify_all();
  // Joined with the mutex free, because run() needs it to see _stop. A batch already being
  // prepared is finished first.
  if (_thread.joinable()) _thread.join();
}

void FeedWorker::post(std::shared_ptr<Batch> batch) {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _queue.push_back(std::move(batch));
    if (!_thread.joinable()) _thread = std::thread([this] { run(); });
  }
  _wake.notify_one();
}

void FeedWorker::run() {
  for (;;) {
    std::shared_ptr<Batch> batch;
    {
      std::unique_lock<std::mutex> lock(_mutex);
      _wake.wait(lock, [this] { return _stop || !_queue.empty(); });
      if (_stop) return;
      batch = std::move(_queue.front());
      _queue.pop_front();
    }
    if (batch->dropped.load(std::memory_order_acquire)) continue;
    try {
      prepareBatch(*batch);
    } catch (...) {
      // Out of memory while preparing: the batch stays empty rather than pending forever.
      batch->prepared = PreparedFeed();
    }
    // The release store makes the prepared data visible to a thread that reads true with acquire.
    batch->ready.store(true, std::memory_order_release);
  }
}

}  // namespace mivor
