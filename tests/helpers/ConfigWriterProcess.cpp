// Another process that writes the configuration, for the writer's tests.
//
//   corvane_config_writer append FILE PREFIX COUNT [EDITOR-SAVE]
//     appends PREFIX0.example .. PREFIX<COUNT-1>.example to the domains of browsers[1], one
//     edit each, through one ConfigWriter that read the file once (so each edit finds the file
//     changed by the other writers since). With EDITOR-SAVE, the edit of that number saves the
//     file as an editor does, appending the line "# saved by an editor", just before the
//     writer would replace it.
//   corvane_config_writer remember FILE PREFIX COUNT
//     the same hosts, each decided on what the file holds under the lock (ConfigWriter::update):
//     appended only when browsers[1] does not have it yet.
//   corvane_config_writer kill-at FILE STEP HOST
//     appends HOST as above and kills itself (SIGKILL) at step STEP of the write (0 to 5, as
//     WriteStep counts them).
//
// Exits 0 when every edit was made; else prints the error and exits 1.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/ConfigWriter.h"

namespace {

using corvane::AppendString;
using corvane::ConfigKeyPath;
using corvane::ConfigWriter;
using corvane::WriteStep;

std::string host(const std::string& prefix, int i) {
  return prefix + std::to_string(i) + ".example";
}

AppendString append(std::string host) {
  return {ConfigKeyPath::browser(1, "domains"), std::move(host)};
}

/// As an editor saves: the whole new text into a file of its own, renamed over the old.
void saveAsAnEditor(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::filesystem::path saved = file.string() + ".editor-save";
  std::ofstream(saved, std::ios::binary) << text.str() << "# saved by an editor\n";
  std::filesystem::rename(saved, file);
}

int fail(const corvane::ConfigEditError& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s append|remember|kill-at FILE ...\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::filesystem::path file = argv[2];
  ConfigWriter writer(file);

  if (mode == "kill-at") {
    const auto step = static_cast<WriteStep>(std::atoi(argv[3]));
    writer.setStepHookForTesting([step](WriteStep reached) {
      if (reached == step) ::raise(SIGKILL);
    });
    if (auto error = writer.apply(append(argv[4]))) return fail(*error);
    return 0;
  }

  const std::string prefix = argv[3];
  const int count = std::atoi(argv[4]);
  const int editorSave = argc > 5 ? std::atoi(argv[5]) : -1;
  int edit = 0;
  bool editorSaved = false;
  writer.setStepHookForTesting([&](WriteStep reached) {
    // Once: the writer then makes its edit again in what the editor saved.
    if (reached == WriteStep::temporarySynced && edit == editorSave && !editorSaved) {
      saveAsAnEditor(file);
      editorSaved = true;
    }
  });
  for (int i = 0; i < count; ++i) {
    edit = i;
    std::optional<corvane::ConfigEditError> error;
    if (mode == "append") {
      error = writer.apply(append(host(prefix, i)));
    } else {
      error = writer.update([&](const corvane::Config& now) -> std::optional<corvane::ConfigEdit> {
        const auto& domains = now.browsers.at(1).domains;
        if (domains &&
            std::find(domains->begin(), domains->end(), host(prefix, i)) != domains->end()) {
          return std::nullopt;
        }
        return append(host(prefix, i));
      });
    }
    if (error) return fail(*error);
  }
  return 0;
}
