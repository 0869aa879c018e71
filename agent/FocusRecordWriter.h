#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Info.h"

namespace corvane {

class Storage;

/// How a write that found the database busy is tried again.
struct FocusRecordRetry {
  std::chrono::milliseconds firstPause{100};
  std::chrono::milliseconds longestPause{2000};
  std::chrono::milliseconds giveUpAfter{60000};
};

/// Writes the focus records, and keeps trying while another program holds the database.
///
/// A write that finds the database free happens at once, on the caller's thread. One that
/// finds it busy is retried on a thread of its own, with growing pauses, for up to
/// `giveUpAfter`; a newer pair of records replaces the waiting one, so what is finally written
/// is always the latest activation (the one before it lives on as the previous record).
class FocusRecordWriter {
 public:
  using Retry = FocusRecordRetry;
  /// Told whether each pair of records ended up saved (false: it failed, or the database stayed
  /// busy past `giveUpAfter`); from the caller's thread or the retrying one.
  using Outcome = std::function<void(bool saved)>;

  explicit FocusRecordWriter(Storage& storage, Retry retry = Retry(), Outcome outcome = {});
  /// Gives a waiting write until `kFinalWait` to succeed.
  ~FocusRecordWriter();
  FocusRecordWriter(const FocusRecordWriter&) = delete;
  FocusRecordWriter& operator=(const FocusRecordWriter&) = delete;

  static constexpr std::chrono::milliseconds kFinalWait{5000};

  void save(std::optional<Info> current, std::optional<Info> previous);
  /// True while a write waits for the database.
  bool waiting() const;
  /// Waits until no write waits, or until `deadline`; true when none does.
  bool settle(std::chrono::steady_clock::time_point deadline);

 private:
  struct Records {
    std::optional<Info> current;
    std::optional<Info> previous;
  };

  void retryLoop();
  void tellOutcome(std::unique_lock<std::mutex>& lock, bool saved);

  Storage& storage_;
  const Retry retry_;
  const Outcome outcome_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Records> pending_;
  std::chrono::steady_clock::time_point pendingSince_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace corvane
