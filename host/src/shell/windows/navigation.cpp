/*
 * Decides where the web view may go and what becomes of links and downloads. guard_navigation
 * registers handlers for page navigations, frame navigations, new windows and downloads in turn
 * and stops at the first failure, so success means that all four are in place. The handlers own
 * copies of the origin and of `post`, and do not depend on the caller's variables.
 */
#include "shell/windows/navigation.h"

#include "commands/app_commands.h"
#include "platform/platform.h"
#include "platform/windows/text.h"
#include "shell/download_path.h"
#include "shell/page_origin.h"
#include "shell/windows/com.h"

namespace hub::win {
namespace {

using platform::windows_impl::narrow;
using platform::windows_impl::widen;

// Cancels a navigation that leaves the page's origin. An address that cannot be read is cancelled
// too, as the test stops at the failed call.
template <class Args>
void refuse_outside(Args* args, const std::string& page_origin) {
  CoString uri;
  if (FAILED(args->get_Uri(uri.put())) ||
      !navigation_stays_in_window(narrow(uri.get()), page_origin)) {
    args->put_Cancel(TRUE);
  }
}

HRESULT save_downloads(ICoreWebView2* view) {
  auto view4 = ComPtr<ICoreWebView2>::borrowed(view).query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  // An older runtime without this interface is an error here, and guard_navigation passes it on to
  // its caller.
  if (!view4) return E_NOINTERFACE;
  auto handler = make_handler<ICoreWebView2DownloadStartingEventHandler,
                              IID_ICoreWebView2DownloadStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
        CoString suggested;
        args->get_ResultFilePath(suggested.put());
        auto folder = platform::downloads_dir();
        platform::make_directories(folder);
        // Only the file name of the runtime's suggestion is used: C:\Temp\hub.log gives hub.log,
        // which is then placed in the Downloads folder.
        auto name = std::filesystem::path(suggested.get()).filename();
        auto target = download_destination(folder, narrow(name.wstring()));
        args->put_ResultFilePath(target.wstring().c_str());
        return S_OK;
      });
  EventRegistrationToken token;
  return view4->add_DownloadStarting(handler.get(), &token);
}

}  // namespace

HRESULT guard_navigation(ICoreWebView2* view, const std::string& page_origin, PostToWindow post) {
  // Reused for each registration and then dropped, as none of the handlers is removed again.
  EventRegistrationToken token;
  // The page and its frames alike.
  auto refuse = make_handler<ICoreWebView2NavigationStartingEventHandler,
                             IID_ICoreWebView2NavigationStartingEventHandler>(
      [page_origin](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        refuse_outside(args, page_origin);
        return S_OK;
      });
  // One handler object serves both events; each registration holds its own reference to it.
  HRESULT result = view->add_NavigationStarting(refuse.get(), &token);
  if (FAILED(result)) return result;
  result = view->add_FrameNavigationStarting(refuse.get(), &token);
  if (FAILED(result)) return result;
  result = view->add_NewWindowRequested(
      make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                   IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [post](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            // Handled without a new window: window.open answers null and nothing opens.
            args->put_Handled(TRUE);
            CoString uri;
            // The request is already marked as handled, so an unreadable address opens nothing
            // anywhere.
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            // The browser waits for the deferral while the loop hands the address on: the
            // system's handler may pump messages, which a WebView2 handler must not.
            ComPtr<ICoreWebView2Deferral> deferral;
            args->GetDeferral(deferral.put());
            // The address is copied into a string because `uri` frees its text when the handler
            // returns, before this work runs. The captured ComPtr keeps the deferral alive until
            // then.
            post([url = narrow(uri.get()), deferral] {
              (void)open_external_url(url);
              // Completed whatever the outcome of opening the address, or the web view would go on
              // waiting. If no deferral was obtained, the address is still opened.
              if (deferral) deferral->Complete();
            });
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(result)) return result;
  return save_downloads(view);
}

}  // namespace hub::win
