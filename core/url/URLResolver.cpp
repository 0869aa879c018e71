// Short-link expansion with libcurl: one HEAD request, redirects followed.

#include <curl/curl.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "url/URLCleaner.h"

namespace corvane {

namespace {

constexpr long timeoutMilliseconds = 3000;
constexpr long maximumRedirects = 20;
constexpr const char* allowedProtocols = "http,https";

// curl_global_init is not thread-safe and must run before the first easy handle; resolves
// start on worker threads, so it runs exactly once here. It is never undone: the process
// ends with the library initialised (curl_global_cleanup at exit could race a worker).
CURLcode initialiseCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

ResolveError makeError(ResolveError::Kind kind, std::string_view message, const std::string& link) {
  std::string description(kindName(kind));
  description += ": ";
  description += message;
  description += " (";
  description += link;
  description += ')';
  return {kind, std::move(description)};
}

ResolveError::Kind kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ResolveError::Kind::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ResolveError::Kind::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return ResolveError::Kind::cannotConnect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ResolveError::Kind::unsupportedURL;
    // The peer answered, but not with HTTP (or not at all).
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
      return ResolveError::Kind::badServerResponse;
    default:
      return ResolveError::Kind::other;
  }
}

/// The Location of each redirect response, as the server wrote it (perhaps relative).
struct RedirectRecorder {
  long status = 0;
  std::vector<std::string> locations;
};

std::size_t recordRedirect(char* buffer, std::size_t size, std::size_t count, void* data) {
  const std::size_t length = size * count;
  std::string_view line(buffer, length);
  auto& recorder = *static_cast<RedirectRecorder*>(data);
  if (line.starts_with("HTTP/")) {
    // A status line starts each response of the chain.
    const auto space = line.find(' ');
    recorder.status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
  } else if (recorder.status >= 300 && recorder.status < 400 && line.size() > 9 &&
             strncasecmp(line.data(), "location:", 9) == 0) {
    line.remove_prefix(9);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
      line.remove_suffix(1);
    }
    recorder.locations.emplace_back(line);
  }
  return length;
}

/// Each recorded Location made absolute against the address before it, as curl followed it.
std::vector<std::string> absoluteRedirects(const std::string& link,
                                           const std::vector<std::string>& locations) {
  std::vector<std::string> redirects;
  std::unique_ptr<CURLU, UrlDeleter> hop(curl_url());
  if (!hop || curl_url_set(hop.get(), CURLUPART_URL, link.c_str(), 0) != CURLUE_OK) {
    return redirects;
  }
  for (const std::string& location : locations) {
    if (curl_url_set(hop.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) break;
    char* absolute = nullptr;
    if (curl_url_get(hop.get(), CURLUPART_URL, &absolute, 0) != CURLUE_OK) break;
    redirects.emplace_back(absolute);
    curl_free(absolute);
  }
  return redirects;
}

ResolveResult resolve(const std::string& link, std::vector<std::string>* redirects) {
  if (CURLcode code = initialiseCurl(); code != CURLE_OK) {
    return makeError(ResolveError::Kind::other, curl_easy_strerror(code), link);
  }

  // Parse with curl's own parser first, without CURLU_GUESS_SCHEME: CURLOPT_URL would quietly
  // turn a link without a scheme ("example.com") into an http request. Schemes curl does not
  // know at all (mailto:) fail here too.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return makeError(ResolveError::Kind::other, "out of memory", link);
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, link.c_str(), 0); code != CURLUE_OK) {
    return makeError(ResolveError::Kind::unsupportedURL, curl_url_strerror(code), link);
  }
  // A file: link names no server, so there is no HTTP response to be had: a bad server response,
  // as for any answer that is not HTTP. The file itself is never opened.
  if (char* scheme = nullptr;
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
    const bool isFile = strcasecmp(scheme, "file") == 0;
    curl_free(scheme);
    if (isFile) {
      return makeError(ResolveError::Kind::badServerResponse, "the response is not HTTP", link);
    }
  }

  // A fresh handle per call: no connection, DNS entry or cookie outlives the call, and no
  // share handle exists. libcurl keeps no HTTP cache, so nothing is cached or revalidated.
  // Declared before the handle, which refers to it until curl_easy_cleanup.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return makeError(ResolveError::Kind::other, "cannot create a curl handle", link);
  CURL* handle = easy.get();

  curl_easy_setopt(handle, CURLOPT_CURLU, url.get());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  // Only http and https, also for redirects: nothing is read from the disk, and a redirect to
  // another scheme fails as an unsupported URL; the caller keeps the link either way.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, allowedProtocols);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, allowedProtocols);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);  // HEAD; no body is read
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, maximumRedirects);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMilliseconds);
  // Worker threads must not get SIGALRM from the resolver's timeout.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Cookies set along the redirect chain are sent on its later hops (some shorteners rely on
  // it); kept in memory for this call only ("" reads no file).
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  RedirectRecorder recorder;
  if (redirects != nullptr) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, recordRedirect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &recorder);
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  if (code != CURLE_OK) {
    ResolveError::Kind kind = kindOf(code);
    // A server that answers without a status line ("HTTP/0.9") is reported by curl as an
    // unsupported protocol too; it is a bad answer from a server we did reach.
    long connects = 0;
    if (code == CURLE_UNSUPPORTED_PROTOCOL &&
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 0 &&
        curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0) {
      kind = ResolveError::Kind::badServerResponse;
    }
    return makeError(kind, errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code), link);
  }

  // Any HTTP status is a success (404, 405, 500 too); no status line at all is not.
  char* effective = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0 ||
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr || *effective == '\0') {
    return makeError(ResolveError::Kind::badServerResponse, "no HTTP response with a URL", link);
  }
  if (redirects != nullptr) *redirects = absoluteRedirects(link, recorder.locations);
  return std::string(effective);
}

}  // namespace

ResolveResult URLCleaner::resolveURL(const std::string& link) {
  return resolve(link, nullptr);
}

ResolveResult URLCleaner::resolveURLWithRedirects(const std::string& link,
                                                  std::vector<std::string>& redirects) {
  return resolve(link, &redirects);
}

}  // namespace corvane

// The entry point of libcorvane_resolver.so: `corvane` loads libcurl only when a link is
// expanded, since loading it costs every start dozens of libraries (docs/start-up.md).
extern "C" void corvane_resolve_url(const std::string* link, corvane::ResolveResult* result) {
  *result = corvane::URLCleaner::resolveURL(*link);
}

// The same, also telling each redirect (for `corvane explain`).
extern "C" void corvane_resolve_url_with_redirects(const std::string* link,
                                                   corvane::ResolveResult* result,
                                                   std::vector<std::string>* redirects) {
  *result = corvane::URLCleaner::resolveURLWithRedirects(*link, *redirects);
}
