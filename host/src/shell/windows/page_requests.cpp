/*
 * Answers the page's requests from files embedded in the program. serve_page_files() registers a
 * handler and a filter for the origin; for a matching request the handler turns the address into a
 * path, and respond() looks the file up, decompresses it and builds the response.
 */
#include "shell/windows/page_requests.h"

#include <shlwapi.h>

#include <optional>

#include "assets/brotli.h"
#include "assets/page_files.h"
#include "platform/windows/text.h"
#include "shell/page_origin.h"
#include "shell/windows/com.h"

namespace hub::win {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

// Nothing for a path means a request the handler cannot read: it is refused, never let go.
ComPtr<ICoreWebView2WebResourceResponse> respond(ICoreWebView2Environment* environment,
                                                 const std::optional<std::string>& path) {
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const EmbeddedFile* file = path ? resolve_page_file(embedded_page_files(), *path) : nullptr;
  // A missing file and a failed decompression both leave body without a value, so both end in the
  // 404 below.
  auto body = file != nullptr ? brotli_decompress(file->compressed)
                              : ErrorOr<std::string>(fail("not part of this build"));
  if (!body) {
    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", response.put());
    return response;
  }
  // SHCreateMemStream copies the bytes, so the stream stays valid after body goes away on return.
  ComPtr<IStream> stream(::SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()),
                                             static_cast<UINT>(body->size())));
  // The type comes from the resolved file's path, not the requested one, since the path fallback
  // can answer with a different file.
  std::wstring headers = L"Content-Type: " + widen(content_type_for(file->path)) +
                         L"\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store";
  environment->CreateWebResourceResponse(stream.get(), 200, L"OK", headers.c_str(), response.put());
  return response;
}

}  // namespace

HRESULT serve_page_files(ICoreWebView2* view, ICoreWebView2Environment* environment,
                         const std::string& page_origin) {
  // The handler runs long after this function has returned, so it captures its own environment
  // pointer and a copy of the origin.
  auto environment_ref = ComPtr<ICoreWebView2Environment>::borrowed(environment);
  auto handler = make_handler<ICoreWebView2WebResourceRequestedEventHandler,
                              IID_ICoreWebView2WebResourceRequestedEventHandler>(
      [environment_ref, page_origin](ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
        // Every request the filter takes is answered here: one left without a response would
        // go on to the network, to 127.0.0.1:80, where any local program could answer as the
        // page's origin.
        ComPtr<ICoreWebView2WebResourceRequest> request;
        CoString uri;
        // Stays empty when the request or its address cannot be read, which respond() answers with
        // 404.
        std::optional<std::string> path;
        if (SUCCEEDED(args->get_Request(request.put())) && SUCCEEDED(request->get_Uri(uri.put())))
          path = page_request_path(narrow(uri.get()), page_origin);
        auto response = respond(environment_ref.get(), path);
        if (response) args->put_Response(response.get());
        return S_OK;
      });
  std::wstring filter = widen(page_origin) + L"/*";
  HRESULT result =
      view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(result)) return result;
  // The token is not kept, as the handler is not removed before the view goes.
  EventRegistrationToken token;
  return view->add_WebResourceRequested(handler.get(), &token);
}

}  // namespace hub::win
