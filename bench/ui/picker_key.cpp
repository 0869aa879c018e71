// Whole-process benchmark: from a key pressed in the picker to the start of the browser whose
// shortcut it is, beside the same key pressed in a bare X client that starts the same browser
// (the floor: the X server's delivery and a process start), alternating in one run.
//   xvfb-run -a corvane_picker_key_bench [rounds]
//
// Each round starts `corvane LINK` for a link no rule decides, in a throw-away HOME and XDG
// tree, waits for its picker window, gives it the focus and lets it settle (fade-in, first
// frames), then sends the key through the XTEST extension, as a keyboard would arrive. The time
// runs from just before the key is sent to the monotonic time the browser (a tiny program)
// stamps when it starts.
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "process/ThrowAwayDesktop.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using corvane::bench::median;
using corvane::bench::monotonicNs;
using corvane::bench::percentile;
using corvane::bench::spawn;

constexpr xcb_keysym_t kKeysymA = 0x61;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

xcb_screen_t* firstScreen(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
}

// The bare client: one window that starts the browser when a key is pressed in it.
int runBareClient(const char* browser) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) return 1;
  xcb_screen_t* screen = firstScreen(connection);
  const xcb_window_t window = xcb_generate_id(connection);
  const std::uint32_t values[] = {screen->black_pixel,
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_EXPOSURE};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 448, 146, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atom(connection, "_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool key = (event->response_type & 0x7f) == XCB_KEY_PRESS;
    std::free(event);
    if (key) {
      spawn({browser});
      break;
    }
  }
  xcb_disconnect(connection);
  return 0;
}

// The top-level window of process `pid`, once it is viewable.
std::optional<xcb_window_t> viewableWindowOf(xcb_connection_t* connection, xcb_atom_t pidAtom,
                                             pid_t pid) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(
      connection, xcb_query_tree(connection, firstScreen(connection)->root), nullptr);
  if (!tree) return std::nullopt;
  std::optional<xcb_window_t> found;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    if (property && xcb_get_property_value_length(property) == 4 &&
        *static_cast<std::uint32_t*>(xcb_get_property_value(property)) ==
            static_cast<std::uint32_t>(pid)) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
      std::free(attributes);
    }
    std::free(property);
  }
  std::free(tree);
  return found;
}

std::optional<xcb_keycode_t> keycodeOf(xcb_connection_t* connection, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      connection,
      xcb_get_keyboard_mapping(connection, setup->min_keycode, static_cast<std::uint8_t>(count)),
      nullptr);
  if (!mapping) return std::nullopt;
  std::optional<xcb_keycode_t> found;
  const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping);
  const int perCode = mapping->keysyms_per_keycode;
  for (int code = 0; code < count && !found; ++code) {
    if (keysyms[code * perCode] == keysym) {
      found = static_cast<xcb_keycode_t>(setup->min_keycode + code);
    }
  }
  std::free(mapping);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--bare-client") == 0) return runBareClient(argv[2]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  const fs::path binDir = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path corvane = binDir / "corvane";
  const fs::path browser = binDir / "corvane_stamp_browser";

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "cannot connect to the display (run under xvfb-run -a)\n");
    return 1;
  }
  const std::optional<xcb_keycode_t> keyA = keycodeOf(connection, kKeysymA);
  if (!keyA) {
    std::fprintf(stderr, "no key types 'a' in this keyboard map\n");
    return 1;
  }
  const xcb_atom_t pidAtom = atom(connection, "_NET_WM_PID");

  const char* systemData = std::getenv("XDG_DATA_DIRS");
  // The system's icon themes stay visible; its browsers are shadowed by none of these ids.
  const corvane::bench::ThrowAwayDesktop desktop(
      fs::temp_directory_path() / ("corvane-picker-key-bench-" + std::to_string(getpid())),
      systemData && *systemData ? systemData : "/usr/local/share:/usr/share");
  if (!desktop.ready()) return 1;
  const fs::path& home = desktop.home;
  const fs::path& data = desktop.data;
  // No rule decides the link: the picker offers both browsers.
  std::ofstream(home / ".config" / "corvane" / ".corvane.toml") << R"([[browsers]]
name = "org.example.Stamp"
shortcut = "a"

[[browsers]]
name = "org.example.Other"
shortcut = "o"
)";
  std::ofstream(data / "applications" / "org.example.Stamp.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stamp\nIcon=text-html\nExec=" << browser.string()
      << " %U\n";
  std::ofstream(data / "applications" / "org.example.Other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nIcon=computer\nExec=/bin/false %U\n";
  const fs::path stamp = desktop.root / "stamp";
  setenv("CORVANE_BENCH_STAMP", stamp.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");

  // Milliseconds from the key sent to the browser's start, for the window of the process
  // `argv` starts; negative on failure.
  const auto timeKey = [&](const std::vector<std::string>& command) {
    fs::remove(stamp);
    const pid_t child = spawn(command);
    std::optional<xcb_window_t> window;
    for (int tries = 0; tries < 2500 && !window; ++tries) {
      window = viewableWindowOf(connection, pidAtom, child);
      if (!window) std::this_thread::sleep_for(2ms);
    }
    double result = -1;
    if (window) {
      // Past the picker's fade-in and first frames, as a person takes longer to read it.
      std::this_thread::sleep_for(300ms);
      xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, *window, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      std::this_thread::sleep_for(20ms);
      const long long sent = monotonicNs();
      xcb_test_fake_input(connection, XCB_KEY_PRESS, *keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_test_fake_input(connection, XCB_KEY_RELEASE, *keyA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      xcb_flush(connection);
      long long launched = 0;
      for (int tries = 0; tries < 10000 && launched == 0; ++tries) {
        std::ifstream in(stamp);
        if (!(in >> launched)) {
          launched = 0;
          std::this_thread::sleep_for(200us);
        }
      }
      if (launched != 0) result = static_cast<double>(launched - sent) / 1e6;
    }
    if (result < 0) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
  };

  const std::string link = "https://news.example/story?id=42";
  const std::vector<std::string> picker = {corvane.string(), link};
  const std::vector<std::string> bare = {binDir / "corvane_picker_key_bench", "--bare-client",
                                         browser.string()};
  // The first start writes what only a first start writes (the log, the icon cache).
  for (int i = 0; i < 2; ++i) {
    timeKey(picker);
    timeKey(bare);
  }
  std::vector<double> pickerMs;
  std::vector<double> bareMs;
  for (int round = 0; round < rounds; ++round) {
    const double viaPicker = timeKey(picker);
    const double viaBare = timeKey(bare);
    if (viaPicker < 0 || viaBare < 0) {
      std::fprintf(stderr, "%s: no browser started after the key\n",
                   viaPicker < 0 ? "picker" : "bare client");
      return 1;
    }
    pickerMs.push_back(viaPicker);
    bareMs.push_back(viaBare);
  }
  xcb_disconnect(connection);

  std::printf("rounds: %d (ms from the key sent to the browser's start)\n", rounds);
  std::printf("bare X client:  median %.2f ms, p90 %.2f ms\n", median(bareMs),
              percentile(bareMs, 0.9));
  std::printf("Corvane picker: median %.2f ms, p90 %.2f ms (target: median at most 10 ms)\n",
              median(pickerMs), percentile(pickerMs, 0.9));
  return 0;
}
