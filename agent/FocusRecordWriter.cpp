/*
 * Tries each write of the focus records on the caller's thread first, and hands it to a background
 * thread only when the storage reports busy. The mutex guards the one waiting pair, the time its
 * wait began and the stop flag; the storage and the outcome callback are called with it released.
 * A save during a wait only swaps the pair, and one condition variable wakes both the retrying
 * thread and settle().
 */
#include "FocusRecordWriter.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "AgentOutput.h"
#include "storage/Storage.h"

namespace corvane {

using Clock = std::chrono::steady_clock;

FocusRecordWriter::FocusRecordWriter(Storage& storage, Retry retry, Outcome outcome)
    : storage_(storage), retry_(retry), outcome_(std::move(outcome)) {}

FocusRecordWriter::~FocusRecordWriter() {
  // Settling comes before the stop flag, because the loop ends without another try once it sees
  // the flag.
  settle(Clock::now() + kFinalWait);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FocusRecordWriter::save(std::optional<Info> current, std::optional<Info> previous) {
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      // The retrying thread writes this one in place of the older pair, in order.
      pending_ = Records{std::move(current), std::move(previous)};
      changed_.notify_all();
      return;
    }
  }
  const auto result = storage_.saveFocusRecords(current, previous);
  if (result != Storage::WriteResult::busy) {
    if (outcome_) outcome_(result == Storage::WriteResult::written);
    return;
  }
  std::lock_guard lock(mutex_);
  if (!pending_) {
    pending_ = Records{std::move(current), std::move(previous)};
    pendingSince_ = Clock::now();
  }
  // Started by the first busy write and kept for later ones.
  if (!thread_.joinable()) thread_ = std::thread([this] { retryLoop(); });
  changed_.notify_all();
}

bool FocusRecordWriter::waiting() const {
  std::lock_guard lock(mutex_);
  return pending_.has_value();
}

bool FocusRecordWriter::settle(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [this] { return !pending_; });
}

void FocusRecordWriter::tellOutcome(std::unique_lock<std::mutex>& lock, bool saved) {
  if (!outcome_) return;
  // Unlocked, so that the callback may itself call save() or waiting() without a deadlock.
  lock.unlock();
  outcome_(saved);
  lock.lock();
}

void FocusRecordWriter::retryLoop() {
  std::unique_lock lock(mutex_);
  auto pause = retry_.firstPause;
  while (!stopping_) {
    if (!pending_) {
      pause = retry_.firstPause;
      changed_.wait(lock, [this] { return stopping_ || pending_; });
      continue;
    }
    // A newer pair arriving meanwhile is written at once; the pause is for the database.
    changed_.wait_for(lock, pause, [this] { return stopping_; });
    if (stopping_) break;
    Records records = *pending_;
    lock.unlock();
    const auto result = storage_.saveFocusRecords(records.current, records.previous);
    lock.lock();
    // save() may have swapped the pair while the lock was released; this result then belongs to
    // the older pair, which gets no outcome, and the loop goes on with the newer.
    const bool replaced = pending_ && (pending_->current != records.current ||
                                       pending_->previous != records.previous);
    if (replaced) continue;
    if (result != Storage::WriteResult::busy) {
      pending_.reset();
      tellOutcome(lock, result == Storage::WriteResult::written);
    } else if (Clock::now() - pendingSince_ >= retry_.giveUpAfter) {
      // The next activation writes both records again, so this one is not lost for good.
      say("the preferences database stayed busy; the focus records are written at the next "
          "change");
      pending_.reset();
      tellOutcome(lock, false);
    } else {
      // With the default retry the pauses run 100, 200, 400, 800, 1600 and then 2000 ms.
      pause = std::min(pause * 2, retry_.longestPause);
      continue;
    }
    changed_.notify_all();
  }
}

}  // namespace corvane
