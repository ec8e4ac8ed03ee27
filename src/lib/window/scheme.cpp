// The page's own scheme: embedded files served from memory, every response carrying the
// content security policy, anything else a 404.
#include <libsoup/soup.h>

#include <memory>
#include <utility>

#include "lib/window/window_internal.hpp"

namespace hfm::window::detail {
namespace {

constexpr std::string_view kPagePrefix = "hfm://localhost/";

// The length is compared first, because for a shorter text the subtraction would wrap around and
// substr() would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Chosen by the path's ending, with case respected: "a.css" is text/css, while "a.CSS" falls
// through to the generic type.
std::string mime_for(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

// Runs when the last user of the bytes lets go. It drops one share of the text, which is freed
// only if no other share is left.
void release_body(gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }

void respond(WebKitURISchemeRequest* request, const PageSource& page, guint status, const char* reason,
             const std::string& mime, std::shared_ptr<const std::string> body) {
  // Length and pointer are read before `body` is moved into the holder below, since afterwards
  // `body` is null.
  const gsize length = body->size();
  // The stream reads the stored text itself; the copy of the pointer keeps it alive.
  const char* data = body->data();
  GBytes* bytes = g_bytes_new_with_free_func(data, length, release_body,
                                             new std::shared_ptr<const std::string>(std::move(body)));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream, so the
  // local ones are dropped.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& page = *static_cast<const PageSource*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path != nullptr ? raw_path : "";
  if (path.empty() || path == "/") path = "/index.html";
  std::optional<PageFile> file;
  if (uri != nullptr && is_page_uri(uri) && page.find) file = page.find(path);
  if (!file || !file->body) {
    static const auto kNotFound = std::make_shared<const std::string>("Not found");
    respond(request, page, 404, "Not Found", "text/plain", kNotFound);
    return;
  }
  // A type given with the file wins over the one derived from its name.
  const std::string mime = file->mime.empty() ? mime_for(path) : file->mime;
  respond(request, page, 200, "OK", mime, std::move(file->body));
}

}  // namespace

// substr() stops at the end of the text, so a URI shorter than the prefix simply does not match.
bool is_page_uri(std::string_view uri) { return uri.substr(0, kPagePrefix.size()) == kPagePrefix; }

// The context owns the heap copy of `page` and deletes it through the callback, so the copy lives
// as long as requests can arrive.
void register_page_scheme(WebKitWebContext* context, PageSource page) {
  webkit_web_context_register_uri_scheme(context, "hfm", on_page_request, new PageSource(std::move(page)),
                                         [](gpointer data) { delete static_cast<PageSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Keeps WebKit from treating the page's resources as insecure content, while the next call
  // permits CORS requests to the scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, "hfm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "hfm");
}

}  // namespace hfm::window::detail
