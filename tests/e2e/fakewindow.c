/* A stand-in application window for the end-to-end tests: one small top-level window with the
 * identity given on the command line. Prints its window id on stdout once it is mapped, then
 * stays until killed or until the X connection ends.
 *
 *   corvane_fakewindow [--instance NAME] [--class NAME] [--gtk-id ID] [--pid N | --no-pid]
 *                      [--destroy-on-focus]
 *
 * Without --instance and --class the window has no WM_CLASS at all. --destroy-on-focus destroys
 * the window the moment it receives the input focus.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <xcb/xcb.h>

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  free(reply);
  return atom;
}

static int usage(void) {
  fprintf(stderr,
          "usage: corvane_fakewindow [--instance NAME] [--class NAME] [--gtk-id ID] "
          "[--pid N | --no-pid] [--destroy-on-focus]\n");
  return 2;
}

int main(int argc, char** argv) {
  const char *instance = NULL, *klass = NULL, *gtkId = NULL;
  long pid = (long)getpid();
  int setPid = 1, destroyOnFocus = 0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(arg, "--instance") == 0 && value) {
      instance = value, ++i;
    } else if (strcmp(arg, "--class") == 0 && value) {
      klass = value, ++i;
    } else if (strcmp(arg, "--gtk-id") == 0 && value) {
      gtkId = value, ++i;
    } else if (strcmp(arg, "--pid") == 0 && value) {
      pid = strtol(value, NULL, 10), ++i;
    } else if (strcmp(arg, "--no-pid") == 0) {
      setPid = 0;
    } else if (strcmp(arg, "--destroy-on-focus") == 0) {
      destroyOnFocus = 1;
    } else {
      return usage();
    }
  }

  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(NULL, &screenNumber);
  if (xcb_connection_has_error(c)) {
    fprintf(stderr, "corvane_fakewindow: cannot open the X display\n");
    return 1;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;

  xcb_window_t window = xcb_generate_id(c);
  uint32_t values[2] = {screen->white_pixel,
                        XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 120, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

  if (instance || klass) {
    /* WM_CLASS: instance and class, each NUL-terminated. */
    const char *a = instance ? instance : "", *b = klass ? klass : "";
    size_t la = strlen(a) + 1, lb = strlen(b) + 1;
    char* buffer = malloc(la + lb);
    memcpy(buffer, a, la);
    memcpy(buffer + la, b, lb);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        (uint32_t)(la + lb), buffer);
    free(buffer);
  }
  if (gtkId) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_GTK_APPLICATION_ID"),
                        intern(c, "UTF8_STRING"), 8, (uint32_t)strlen(gtkId), gtkId);
  }
  if (setPid) {
    uint32_t value = (uint32_t)pid;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &value);
  }
  const char* title = klass ? klass : "fakewindow";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      (uint32_t)strlen(title), title);
  xcb_map_window(c, window);
  xcb_flush(c);

  xcb_generic_event_t* event;
  int announced = 0;
  while ((event = xcb_wait_for_event(c)) != NULL) {
    uint8_t type = event->response_type & 0x7F;
    if (type == XCB_MAP_NOTIFY && !announced) {
      announced = 1;
      printf("%u\n", window);
      fflush(stdout);
    } else if (type == XCB_FOCUS_IN && destroyOnFocus) {
      xcb_destroy_window(c, window);
      xcb_flush(c);
      free(event);
      xcb_disconnect(c);
      return 0;
    }
    free(event);
  }
  xcb_disconnect(c);
  return 0;
}
