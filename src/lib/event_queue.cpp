/*
 * Keeps events in arrival order with a running byte estimate and trims when a push passes either
 * limit. Payloads are parsed only during a trim, so a queue that stays small never pays for it.
 * There is no lock here: callers must serialise access.
 */
#include "lib/event_queue.hpp"

#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/json/json.hpp"

namespace hfm::shell {

namespace {

using Kind = QueuedEvent::Kind;

void classify(QueuedEvent& e) {
  if (e.kind != Kind::Unread) return;
  // Set first, so a progress payload that does not parse stays Other and is not tried again.
  e.kind = Kind::Other;
  if (e.name == "server-log") {
    e.kind = Kind::Log;
    return;
  }
  if (e.name != "download-progress") return;
  auto parsed = json::json_value_from_str(e.payload);
  if (!parsed.ok()) return;
  const json::Value& v = parsed.value();
  const json::Value* modid = v.find("modid");
  const json::Value* filename = v.find("filename");
  const json::Value* done = v.find("done");
  const json::Value* error = v.find("error");
  const bool last = (done && done->is_bool() && done->get_bool()) || (error && !error->is_null());
  e.kind = last ? Kind::LastOfDownload : Kind::Progress;
  e.download = (modid ? json::to_compact(*modid) : "") + '\n' + (filename ? json::to_compact(*filename) : "");
}

// The flat 64 gives even an empty event a cost: a 10-byte name with a 100-byte payload counts as
// 174.
std::size_t cost(const QueuedEvent& e) { return e.name.size() + e.payload.size() + 64; }

}  // namespace

void EventQueue::push(std::string_view name, std::string payload) {
  QueuedEvent e{std::string(name), std::move(payload)};
  bytes_ += cost(e);
  events_.push_back(std::move(e));
  if (events_.size() > max_events_ || bytes_ > max_bytes_) trim();
}

std::deque<QueuedEvent> EventQueue::take_all() {
  bytes_ = 0;
  return std::exchange(events_, {});
}

void EventQueue::trim() {
  // Going below the limit spaces trims out: a limit of 20,000 events gives a target of 15,000.
  const std::size_t target_events = max_events_ / 4 * 3;
  const std::size_t target_bytes = max_bytes_ / 4 * 3;
  std::vector<bool> drop(events_.size(), false);
  std::size_t count = events_.size();
  std::size_t bytes = bytes_;
  auto over = [&] { return count > target_events || bytes > target_bytes; };
  auto mark = [&](std::size_t i) {
    drop[i] = true;
    --count;
    bytes -= cost(events_[i]);
  };
  // 1. Progress that a later event of the same download supersedes, newest first.
  std::unordered_set<std::string> later;
  // This pass ignores over(), so every superseded progress event goes. Progress 10, progress 20,
  // done leaves only done; without done, 20 stays. Final events are inserted too, which is what
  // marks the earlier progress as superseded.
  for (std::size_t i = events_.size(); i-- > 0;) {
    QueuedEvent& e = events_[i];
    classify(e);
    if (e.kind != Kind::Progress && e.kind != Kind::LastOfDownload) continue;
    if (!later.insert(e.download).second && e.kind == Kind::Progress) mark(i);
  }
  // 2. The oldest log lines; 3. the oldest of anything.
  for (std::size_t i = 0; i < events_.size() && over(); ++i)
    if (!drop[i] && events_[i].kind == Kind::Log) mark(i);
  // Final download events can go here too, as can the newest event if it alone exceeds the byte
  // target.
  for (std::size_t i = 0; i < events_.size() && over(); ++i)
    if (!drop[i]) mark(i);
  std::deque<QueuedEvent> kept;
  for (std::size_t i = 0; i < events_.size(); ++i)
    if (!drop[i]) kept.push_back(std::move(events_[i]));
  dropped_ += events_.size() - kept.size();
  events_ = std::move(kept);
  bytes_ = bytes;
}

}  // namespace hfm::shell
