// Costs of the per-link URL work on the routing road: tracking removal and the domain test.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/DomainParser.h"
#include "url/URLCleaner.h"

namespace corvane {
namespace {

const std::string newsletterLink =
    "https://www.example-shop.com/products/running-shoes/model-x?size=42&color=blue"
    "&utm_source=newsletter&utm_medium=email&utm_campaign=spring_sale_2024"
    "&utm_content=hero_banner&gclid=EAIaIQobChMI8r3x&fbclid=IwAR2x9Yv#reviews";
const std::string cleanLink =
    "https://docs.example.org/guide/getting-started/installation.html?lang=en&version=3.2#linux";
const std::string noQueryLink = "https://github.com/corvane/corvane/pulls";
const std::string encodedLink =
    "https://www.google.com/search?q=c%2B%2B+url+parsing&utm%5Fsource=x&client=firefox-b-d"
    "&sxsrf=ALiCzsZ%3A1695&ei=Zb8y";

void BM_RemoveTrackingAttributes(benchmark::State& state, const std::string& link) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(URLCleaner::removeTrackingAttributes(link));
  }
}
BENCHMARK_CAPTURE(BM_RemoveTrackingAttributes, newsletter, newsletterLink);
BENCHMARK_CAPTURE(BM_RemoveTrackingAttributes, clean_query, cleanLink);
BENCHMARK_CAPTURE(BM_RemoveTrackingAttributes, no_query, noQueryLink);
BENCHMARK_CAPTURE(BM_RemoveTrackingAttributes, encoded_names, encodedLink);

void BM_ExtractHost(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(DomainParser::extractHost(newsletterLink));
}
BENCHMARK(BM_ExtractHost);

// A configuration with a few browsers and their domain lists, scanned as selection does: every
// rule tested against the link, the host taken afresh each time.
void BM_MatchesDomainScan(benchmark::State& state) {
  const std::vector<std::string> rules = {
      "github.com", "gitlab.com", "bitbucket.org", "atlassian.net", "slack.com",
      "zoom.us",    "figma.com",  "notion.so",     "linear.app",    "example-shop.com"};
  for (auto _ : state) {
    int matches = 0;
    for (const auto& rule : rules) matches += matchesDomain(newsletterLink, rule) ? 1 : 0;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(rules.size()));
}
BENCHMARK(BM_MatchesDomainScan);

void BM_MatchesDomainMiss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(matchesDomain(cleanLink, "example.com"));
}
BENCHMARK(BM_MatchesDomainMiss);

}  // namespace
}  // namespace corvane
