// The threads of one peer node: session runners and answer threads. The node owns them, reaps the
// finished ones as new ones start, and joins the rest when it goes away.
#pragma once
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kv {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join_all(); }

  // A thread that cannot start is fatal to the program. May be called from a thread of the group.
  void start(std::function<void()> fn);
  // Waits for every thread, including those started meanwhile by threads of the group. Must not be
  // called from a thread of the group.
  void join_all();
  // Threads started and not yet reaped (finished ones are reaped by start and join_all).
  std::size_t running();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void reap_finished_locked();

  std::mutex mu_;             // a leaf lock: nothing else is taken while it is held
  std::list<Entry> threads_;  // guarded by mu_
};

}  // namespace kv
