/*
 * Answers requests for the page's custom scheme from files embedded in the program. Each request's
 * path is resolved to a Brotli-compressed file, which is unpacked in memory and returned as a 200
 * response; an unknown path or failed decompression ends the request with an error instead.
 */
#include "shell/gtk/page_scheme.h"

#include <string>

#include "assets/brotli.h"
#include "assets/page_files.h"

namespace hub::gtk {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  // Both kinds of failure use the not-found code, so only the message tells them apart. The
  // request does not take the error over, hence the free after it.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer /*unused*/) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = resolve_page_file(embedded_page_files(), path ? path : "/");
  if (file == nullptr) {
    finish_with_error(request, "the page is not part of this build");
    return;
  }
  auto body = brotli_decompress(file->compressed);
  if (!body) {
    finish_with_error(request, body.error().message().c_str());
    return;
  }
  // The bytes point into this string without copying it, so it must live on the heap until their
  // last reference is dropped, which runs the delete callback.
  auto* owned = new std::string(std::move(*body));
  const auto size = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(bytes);

  // Taken from the resolved file, not the requested path, which may differ from it.
  std::string type(content_type_for(file->path));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // The page's fetch only sees Content-Type through the header object; setting headers
  // replaces them all, so the content type goes in after.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, nullptr, nullptr);
}

}  // namespace hub::gtk
