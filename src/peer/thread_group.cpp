#include "peer/thread_group.h"

#include <system_error>

#include "base/error.h"

namespace kv {

void ThreadGroup::start(std::function<void()> fn) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::scoped_lock l(mu_);
  reap_finished_locked();
  try {
    threads_.push_back(Entry{std::thread([fn = std::move(fn), done] {
                               fn();
                               done->store(true, std::memory_order_release);
                             }),
                             done});
  } catch (const std::system_error&) {
    fatal("cannot start a session thread");
  }
}

void ThreadGroup::reap_finished_locked() {
  // A finished thread has returned from its function and only exits: joining it here is quick.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void ThreadGroup::join_all() {
  for (;;) {
    std::list<Entry> batch;
    {
      std::scoped_lock l(mu_);
      batch.swap(threads_);
    }
    if (batch.empty()) return;
    // Joined without the lock: a thread being joined may still start another one.
    for (auto& e : batch) e.thread.join();
  }
}

std::size_t ThreadGroup::running() {
  std::scoped_lock l(mu_);
  reap_finished_locked();
  return threads_.size();
}

}  // namespace kv
