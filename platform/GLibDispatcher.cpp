/*
 * Queues work until start(), then wraps each function in a one-shot GLib source on the default
 * main context, where sources of equal priority run in the order attached.
 */
#include "GLibDispatcher.h"

#include <utility>

#include "GLib.h"

namespace corvane {

void GLibDispatcher::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!started_) {
      pending_.push_back(std::move(work));
      return;
    }
  }
  attach(std::move(work));
}

void GLibDispatcher::start() {
  // Under the lock, so that a worker's post cannot overtake the work queued before it.
  std::lock_guard lock(mutex_);
  if (started_) return;
  started_ = true;
  for (auto& work : pending_) attach(std::move(work));
  pending_.clear();
}

void GLibDispatcher::attach(std::function<void()> work) {
  const auto& g = glib::functions();
  auto* task = new std::function<void()>(std::move(work));
  GSource* source = g.idleSourceNew();
  // An idle source starts at a lower priority, where busier default-priority sources could hold
  // the work back.
  g.sourceSetPriority(source, G_PRIORITY_DEFAULT);
  g.sourceSetCallback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g.sourceAttach(source, nullptr);
  // The context keeps its own reference; once the callback returns G_SOURCE_REMOVE, the destroy
  // notifier deletes the task.
  g.sourceUnref(source);
}

}  // namespace corvane
