// The cost of the table of application links on the routing road: every link an entry is given
// is first tried against it. A link of no form's host should cost next to nothing.

#include <benchmark/benchmark.h>

#include <string>

#include "routing/ApplicationLinks.h"

namespace corvane {
namespace {

void BM_ApplicationLinkFor(benchmark::State& state, const std::string& link) {
  for (auto _ : state) benchmark::DoNotOptimize(applicationLinkFor(link));
}
// No form's host: what nearly every link pays.
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, other_host,
                  std::string("https://docs.example.org/guide/getting-started/installation.html"
                              "?lang=en&version=3.2#linux"));
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, not_http, std::string("mailto:ann@example.org"));
// A form's host, but no form's path.
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, zoom_host_other_path,
                  std::string("https://us02web.zoom.us/webinar/register/WN_abc"));
// Links that fit, each form.
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, zoom,
                  std::string("https://us02web.zoom.us/j/85012345678?pwd=aBcD1234.1&uname=x"));
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, spotify,
                  std::string("https://open.spotify.com/intl-de/track/6rqhFgbbKwnb9MLmUQDhG6"
                              "?si=0123abcd"));
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, teams,
                  std::string("https://teams.microsoft.com/l/meetup-join/19%3ameeting_ODk2%40"
                              "thread.v2/0?context=%7b%22Tid%22%3a%2272f9%22%7d"));
BENCHMARK_CAPTURE(BM_ApplicationLinkFor, slack,
                  std::string("https://app.slack.com/client/T0123ABCD/C0456EFGH"));

}  // namespace
}  // namespace corvane
