#pragma once

#include <glib-unix.h>
#include <glib.h>

namespace corvane::glib {

/// The few GLib calls the program makes, resolved from libglib-2.0 when first needed: a link
/// that a rule decides runs no main loop, so it never loads GLib (docs/start-up.md). Exits
/// with a message when GLib cannot be loaded.
struct Functions {
  GSource* (*idleSourceNew)();
  void (*sourceSetPriority)(GSource*, gint);
  void (*sourceSetCallback)(GSource*, GSourceFunc, gpointer, GDestroyNotify);
  guint (*sourceAttach)(GSource*, GMainContext*);
  void (*sourceUnref)(GSource*);
  guint (*unixFdAdd)(gint, GIOCondition, GUnixFDSourceFunc, gpointer);
  guint (*timeoutAdd)(guint, GSourceFunc, gpointer);
  gboolean (*sourceRemove)(guint);
  GMainLoop* (*mainLoopNew)(GMainContext*, gboolean);
  void (*mainLoopRun)(GMainLoop*);
  void (*mainLoopQuit)(GMainLoop*);
  void (*mainLoopUnref)(GMainLoop*);
};

const Functions& functions();

}  // namespace corvane::glib
