#pragma once
// The engine's worker thread: prepares large batches so that an add call returns after copying
// the caller's arrays. Started on the first large feed; stopped and joined with the engine.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "feed.h"

namespace mivor {

class FeedWorker {
public:
  FeedWorker() = default;
  ~FeedWorker();
  FeedWorker(const FeedWorker&) = delete;
  FeedWorker& operator=(const FeedWorker&) = delete;

  void post(std::shared_ptr<Batch> batch);

private:
  void run();

  std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<std::shared_ptr<Batch>> _queue;
  bool _stop = false;
  std::thread _thread;
};

}  // namespace mivor
