// Cost of reading a link as a browser does, which every link pays once when it enters routing:
// links that need nothing (one scan), and raw ones (percent-encoding, IDNA for the host); and
// the domain test against an international host, which converts it once per link.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/DomainParser.h"
#include "url/URLNormalizer.h"

namespace corvane {
namespace {

const std::string plainLink =
    "https://www.example-shop.com/products/running-shoes/model-x?size=42&color=blue"
    "&utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale_2024#reviews";
const std::string encodedLink =
    "https://www.google.com/search?q=c%2B%2B+url+parsing&utm%5Fsource=x&client=firefox-b-d";
const std::string rawPathLink =
    "https://www.example-shop.com/produkte/laufschuhe größe 42?farbe=blau&utm_source=newsletter";
const std::string rawHostLink =
    "https://www.bücher.example/katalog/Über uns?q=grüne äpfel&utm_source=newsletter";

void BM_Normalize(benchmark::State& state, const std::string& link) {
  for (auto _ : state) benchmark::DoNotOptimize(URLNormalizer::normalize(link));
}
BENCHMARK_CAPTURE(BM_Normalize, plain_ascii, plainLink);
BENCHMARK_CAPTURE(BM_Normalize, already_encoded, encodedLink);
BENCHMARK_CAPTURE(BM_Normalize, raw_path_and_query, rawPathLink);
BENCHMARK_CAPTURE(BM_Normalize, raw_international_host, rawHostLink);

// Ten rules, the last one claiming the host in its Unicode form, as selection tests them.
void BM_MatchesDomainInternationalHost(benchmark::State& state) {
  const std::string link = "https://www.xn--bcher-kva.example/katalog?seite=2";
  const std::vector<std::string> rules = {
      "github.com", "gitlab.com", "bitbucket.org", "atlassian.net", "slack.com",
      "zoom.us",    "figma.com",  "notion.so",     "linear.app",    "bücher.example"};
  for (auto _ : state) {
    int matches = 0;
    for (const auto& rule : rules) matches += matchesDomain(link, rule) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rules.size()));
}
BENCHMARK(BM_MatchesDomainInternationalHost);

}  // namespace
}  // namespace corvane
