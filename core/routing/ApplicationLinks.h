#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

/// One form of link that a desktop application takes in its own URL scheme: a row of
/// data/application-links.tsv (its header describes the templates), compiled in at build time.
struct ApplicationLinkForm {
  /// The application's URL scheme, as x-scheme-handler/<scheme> names it ("zoommtg").
  std::string_view scheme;
  /// The link's host, lower case ("zoom.us").
  std::string_view host;
  /// The path template, from its first '/'.
  std::string_view path;
  /// The query template without its '?'; empty when the link's query is dropped.
  std::string_view query;
  /// What the link becomes.
  std::string_view application;
  /// Which side follows `documentation`: "both", "link", "application" or "none".
  std::string_view documented;
  /// The document's title, by its publisher.
  std::string_view documentation;
  /// Whether any subdomain of `host` is the same form.
  bool subdomains = false;
};

/// Every form of the table, in its order.
std::span<const ApplicationLinkForm> applicationLinkForms();

/// A link that fits a form: the form, and the link in the application's own scheme.
struct ApplicationLink {
  const ApplicationLinkForm* form = nullptr;
  std::string link;
};

/// The application form of `link` when it fits one of the table's forms, else none. Pure and
/// cheap: a link whose scheme is not http(s) or whose host is no form's costs a few
/// comparisons. An http link is read as its https form; the scheme and host match in any case;
/// userinfo or a port never match; the fragment is dropped. A value taken into the application
/// form must fit its class exactly (no escapes decoded), so nothing else can be carried in.
std::optional<ApplicationLink> applicationLinkFor(std::string_view link);

}  // namespace corvane
