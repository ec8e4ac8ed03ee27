#pragma once
// Events waiting for a reader that is slower than the core, within a bound.
//
// Below the bound every event is kept, in order. Over it, what the page can best do
// without goes first, until the queue is back to three quarters of the bound:
//   1. a download's progress event that a later event of the same download supersedes
//      (the page shows only the latest bytes received); a download's last event (done,
//      or an error) is kept;
//   2. then the oldest server-log lines (the whole log stays readable by command);
//   3. then, should the queue still be too large, the oldest events of any kind.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace hfm::shell {

struct QueuedEvent {
  std::string name;
  std::string payload;  // compact JSON
  // Filled once, when a trim first looks at the event.
  enum class Kind { Unread, Progress, LastOfDownload, Log, Other } kind = Kind::Unread;
  std::string download{};  // for Progress: which download it belongs to
};

class EventQueue {
 public:
  explicit EventQueue(std::size_t max_events = 20'000, std::size_t max_bytes = 8 * 1024 * 1024)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  void push(std::string_view name, std::string payload);
  // Everything queued, oldest first; the queue is left empty.
  std::deque<QueuedEvent> take_all();

  bool empty() const { return events_.empty(); }
  std::size_t size() const { return events_.size(); }
  // Events dropped so far.
  std::size_t dropped() const { return dropped_; }

 private:
  void trim();

  std::size_t max_events_;
  std::size_t max_bytes_;
  std::deque<QueuedEvent> events_;
  std::size_t bytes_ = 0;
  std::size_t dropped_ = 0;
};

}  // namespace hfm::shell
