#include "platform/linux/ExecLine.h"

#include <gtest/gtest.h>

#include <variant>

namespace corvane::xdg {
namespace {

using Argv = std::vector<std::string>;

// Pairs each link with a made-up path: "x" becomes {"x", "/path/of/x"}, so a result shows which of
// the two a field code picked. With no links the target list stays empty, which stands for
// starting a program with nothing to open.
ExecContext linkContext(std::vector<std::string> links, Argv arguments = {}) {
  ExecContext context;
  for (auto& link : links) context.targets.push_back({link, "/path/of/" + link});
  context.arguments = std::move(arguments);
  context.icon = "web-icon";
  context.name = "Web Browser";
  context.entryFile = "/apps/web.desktop";
  return context;
}

// Reports a parse error with ADD_FAILURE because the ASSERT macros cannot be used in a function
// that returns a value. The failure is not fatal, so the caller's loop goes on to its next case.
std::vector<Argv> expand(std::string_view exec, const ExecContext& context) {
  auto parsed = ExecLine::parse(exec);
  if (const auto* error = std::get_if<ExecError>(&parsed)) {
    ADD_FAILURE() << "parse failed: " << error->message;
    return {};
  }
  return std::get<ExecLine>(parsed).expand(context);
}

// %u takes one target, so two links give two commands, while %U and %F put all targets in one.
// Configured arguments go directly before the word holding the link code: `--new-window %u
// --after` with -a, -b and L gives `--new-window -a -b L --after`. With no code in the line, the
// arguments and then the link are appended. With no link, the word `--url=%u` is dropped whole.
TEST(ExecLineTest, ExpandsFieldCodes) {
  const struct {
    const char* exec;
    std::vector<std::string> links;
    Argv arguments;
    // Holds one inner vector for each command. %i adds two words, `--icon` and the icon name,
    // while %c stays one word although "Web Browser" contains a space. The codes %d %D %n %N %v %m
    // add nothing, not even an empty word.
    std::vector<Argv> expected;
  } cases[] = {
      {"web %u", {"https://a"}, {}, {{"web", "https://a"}}},
      {"web %U", {"https://a", "https://b"}, {}, {{"web", "https://a", "https://b"}}},
      {"web %u", {"https://a", "https://b"}, {}, {{"web", "https://a"}, {"web", "https://b"}}},
      {"web %f", {"x"}, {}, {{"web", "/path/of/x"}}},
      {"web %F", {"x", "y"}, {}, {{"web", "/path/of/x", "/path/of/y"}}},
      {"web %u", {}, {}, {{"web"}}},
      {"web %U --after", {}, {"--arg"}, {{"web", "--arg", "--after"}}},
      {"web --new-window %u --after",
       {"L"},
       {"-a", "-b"},
       {{"web", "--new-window", "-a", "-b", "L", "--after"}}},
      {"web %U", {"L"}, {"-a"}, {{"web", "-a", "L"}}},
      {"web --flag", {"L"}, {"-a", "-b"}, {{"web", "--flag", "-a", "-b", "L"}}},
      {"web", {}, {"-a"}, {{"web", "-a"}}},
      {"web --url=%u", {"L"}, {"-a"}, {{"web", "-a", "--url=L"}}},
      {"web --url=%u", {}, {}, {{"web"}}},
      {"web %i %u", {"L"}, {}, {{"web", "--icon", "web-icon", "L"}}},
      {"web %c %k", {}, {}, {{"web", "Web Browser", "/apps/web.desktop"}}},
      {"web --title=%c", {}, {}, {{"web", "--title=Web Browser"}}},
      {"web 100%% %u", {"L"}, {}, {{"web", "100%", "L"}}},
      {"web %d %D %n %N %v %m %u", {"L"}, {}, {{"web", "L"}}},
      {"web   spaced    %u", {"L"}, {}, {{"web", "spaced", "L"}}},
      {"web \"\" %u", {"L"}, {}, {{"web", "", "L"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(expand(c.exec, linkContext(c.links, c.arguments)), c.expected);
  }
}

// Flatpak's and Snap's entries as they install them. flatpak takes the words between `@@u` (or
// `@@`) and `@@` as files to forward and strips the markers itself: they are passed as written,
// the links between them, and the configured arguments go before the opening marker, where the
// application gets them as its own rather than flatpak as files. A marker with no target code
// between is a plain word.
TEST(ExecLineTest, FlatpakAndSnapEntries) {
  const std::string flatpak =
      "/usr/bin/flatpak run --branch=stable --arch=x86_64 --command=zoom --file-forwarding "
      "us.zoom.Zoom";
  const Argv flatpakWords = {
      "/usr/bin/flatpak",  "run",         "--branch=stable", "--arch=x86_64", "--command=zoom",
      "--file-forwarding", "us.zoom.Zoom"};
  const auto with = [](Argv words, const Argv& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::string snapHint =
      "BAMF_DESKTOP_FILE_HINT=/var/lib/snapd/desktop/applications/spotify_spotify.desktop";
  const struct {
    std::string exec;
    std::vector<std::string> links;
    Argv arguments;
    std::vector<Argv> expected;
  } cases[] = {
      {flatpak + " @@u %U @@",
       {"zoommtg://zoom.us/join?action=join&confno=1"},
       {},
       {with(flatpakWords, {"@@u", "zoommtg://zoom.us/join?action=join&confno=1", "@@"})}},
      {flatpak + " @@u %U @@",
       {"L1", "L2"},
       {"--fresh", "/a/path"},
       {with(flatpakWords, {"--fresh", "/a/path", "@@u", "L1", "L2", "@@"})}},
      {flatpak + " @@u %u @@",
       {"L1", "L2"},
       {"-a"},
       {with(flatpakWords, {"-a", "@@u", "L1", "@@"}),
        with(flatpakWords, {"-a", "@@u", "L2", "@@"})}},
      {flatpak + " @@ %F @@",
       {"x"},
       {"-a"},
       {with(flatpakWords, {"-a", "@@", "/path/of/x", "@@"})}},
      // No links: the markers stay, with nothing between them.
      {flatpak + " @@u %U @@", {}, {"-a"}, {with(flatpakWords, {"-a", "@@u", "@@"})}},
      // Not the marker pair around the code: the arguments stay right before the links.
      {flatpak + " @@u %U", {"L"}, {"-a"}, {with(flatpakWords, {"@@u", "-a", "L"})}},
      {flatpak + " --x %U @@", {"L"}, {"-a"}, {with(flatpakWords, {"--x", "-a", "L", "@@"})}},
      {"env " + snapHint + " /snap/bin/spotify %U",
       {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6"},
       {"-a"},
       {{"env", snapHint, "/snap/bin/spotify", "-a", "spotify:track:6rqhFgbbKwnb9MLmUQDhG6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(expand(c.exec, linkContext(c.links, c.arguments)), c.expected);
  }
}

TEST(ExecLineTest, IconCodeVanishesWithoutIcon) {
  auto context = linkContext({"L"});
  // With the icon set, the line would give `web --icon web-icon L`. Both added words must go
  // together, or a lone `--icon` would take the link as its value.
  context.icon.reset();
  EXPECT_EQ(expand("web %i %u", context), std::vector<Argv>({{"web", "L"}}));
}

// Inside double quotes a backslash escapes a quote, backtick, dollar sign or backslash, and shell
// characters are plain text. A quoted part may start in the middle of a word, so `--a="b c"` is
// the single word `--a=b c`. One raw string needs the delimiter x because its text contains `)"`,
// which would end the plain form early.
TEST(ExecLineTest, UnquotesArguments) {
  const struct {
    const char* exec;
    Argv expected;
  } cases[] = {
      {R"("/opt/My Browser/web" --x)", {"/opt/My Browser/web", "--x"}},
      {R"(web "a \"quoted\" word")", {"web", "a \"quoted\" word"}},
      {R"(web "\$HOME \`cmd\` back\\slash")", {"web", "$HOME `cmd` back\\slash"}},
      {R"x(web "semi;colon & pipe | 'single' <>~*?#()")x",
       {"web", "semi;colon & pipe | 'single' <>~*?#()"}},
      {"web --a=\"b c\"", {"web", "--a=b c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(expand(c.exec, linkContext({})), std::vector<Argv>({c.expected}));
  }
}

TEST(ExecLineTest, RejectsInvalidCommandLines) {
  // Covers a missing program, an open quote, shell characters or a backslash outside quotes, an
  // unknown escape inside them, an unknown or lone %, two link codes in one line, and a code in
  // the program's place. A tab is refused as well, although runs of spaces separate words.
  const char* cases[] = {
      "",          "   ",       "web \"unterminated", "web $HOME",
      "web a;b",   "web a&",    "web `id`",           "web 'single'",
      "web a|b",   "web \\x",   "web \"\\x\"",        "web %z",
      "web %",     "web %u %f", "web %U %u",          "%u web",
      "web\tword",
  };
  for (const char* exec : cases) {
    SCOPED_TRACE(exec);
    EXPECT_TRUE(std::holds_alternative<ExecError>(ExecLine::parse(exec)));
  }
}

// A field code inside quotes is what a shell wrapper would read as code (`sh -c "echo %u"` with
// a link holding `;touch$IFS/x`); the entry is refused whatever the code and wherever the
// quotes, and says which code it was.
TEST(ExecLineTest, RefusesFieldCodesInsideQuotes) {
  const struct {
    const char* exec;
    // The code that the message must name. In `bash -c "web \"%f\""` the escaped quotes do not
    // close the outer pair, so %f still counts as quoted.
    const char* code;
  } cases[] = {
      {R"(sh -c "echo %u >> /tmp/file")", "%u"},
      {R"(sh -c "exec web %U")", "%U"},
      {R"(bash -c "web \"%f\"")", "%f"},
      {R"(sh -c "web %F" sh)", "%F"},
      {R"(web "--url=%u")", "%u"},
      {R"(web --url="%u")", "%u"},
      {R"(web "%u")", "%u"},
      {R"(web "--icon %i")", "%i"},
      {R"(web "%c")", "%c"},
      {R"(web "%k")", "%k"},
      {R"(web "a" "b %u c")", "%u"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    const auto parsed = ExecLine::parse(c.exec);
    const auto* error = std::get_if<ExecError>(&parsed);
    // Must be fatal, since the check below dereferences the pointer.
    ASSERT_NE(error, nullptr);
    EXPECT_NE(error->message.find(std::string("field code ") + c.code + " is inside quotes"),
              std::string::npos)
        << error->message;
  }
}

// Quotes around literal text stay fine next to a field code outside them, and so does the safe
// way to hand a link to a shell: as a positional parameter, never as part of the script.
TEST(ExecLineTest, AcceptsQuotedTextBesideFieldCodes) {
  const struct {
    const char* exec;
    // `%%` still becomes one percent sign inside quotes. The codes %d and %m are not refused there
    // either: `"%d %m"` loses both and keeps the space between them as a word of its own.
    Argv expected;
  } cases[] = {
      {R"(sh -c "exec web \"\$1\"" sh %u)", {"sh", "-c", R"(exec web "$1")", "sh", "L"}},
      {R"(web "100%%" %u)", {"web", "100%", "L"}},
      {R"(web "a b" %U "c d")", {"web", "a b", "L", "c d"}},
      {R"(web "%d %m" %u)", {"web", " ", "L"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    EXPECT_EQ(expand(c.exec, linkContext({"L"})), std::vector<Argv>({c.expected}));
  }
}

// Whatever a link or a configured argument holds, it arrives as one element, unchanged.
TEST(ExecLineTest, HostileLinksAndArgumentsStayWhole) {
  const std::vector<std::string> hostile = {
      "https://x/?a=1&b=2;rm -rf ~",
      "$(touch /tmp/pwned) `id` $HOME",
      "\"quoted\" 'single' \\back",
      "100% %u %U %f %%",
      "line\nbreak\ttab",
      "",
      "--flag-looking",
      " leading and trailing ",
  };
  for (const std::string& value : hostile) {
    SCOPED_TRACE(value);
    // The value is used both as the link and as the first argument, with `plain` after it, so a
    // split, merged or lost element changes the comparison. The text `100% %u %U %f %%` shows that
    // inserted text is not scanned for field codes again.
    const struct {
      const char* exec;
      Argv expected;
    } cases[] = {
        {"web %U", {"web", value, "plain", value}},
        {"web %u", {"web", value, "plain", value}},
        {"web --x", {"web", "--x", value, "plain", value}},
        {"web --url=%u", {"web", value, "plain", "--url=" + value}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.exec);
      EXPECT_EQ(expand(c.exec, linkContext({value}, {value, "plain"})),
                std::vector<Argv>{c.expected});
    }
  }
}

TEST(ExecLineTest, QuoteRoundTrips) {
  const std::vector<std::string> words = {
      "/usr/bin/corvane-agent",
      "/home/u/My Apps/agent",
      "/tmp/a\"b",
      "/tmp/$x`y`\\z",
      "/tmp/100%",
      "semi;colon",
      "-",
  };
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    // The word appears twice so that it has to survive both as the program and as an argument.
    // `/tmp/100%` is a telling case: the parser refuses a lone % at the end of a line, so `quote`
    // has to write it in a form that reads back as one percent sign.
    const std::string exec = ExecLine::quote(word) + " " + ExecLine::quote(word);
    const auto parsed = ExecLine::parse(exec);
    ASSERT_TRUE(std::holds_alternative<ExecLine>(parsed)) << exec;
    EXPECT_EQ(std::get<ExecLine>(parsed).program(), word);
    EXPECT_EQ(std::get<ExecLine>(parsed).expand({}), std::vector<Argv>({{word, word}}));
  }
}

}  // namespace
}  // namespace corvane::xdg
