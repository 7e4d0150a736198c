/*
 * Implements the COM objects a web view passes to event handlers, as plain in-memory values. Each
 * is built with what the event should report; the handler reads that through getters, which hand
 * out strings made by the Session or counted references. The put_ methods log the call with the
 * Session and then store the value in a public field, so whoever raised the event can read the
 * handler's decision afterwards. Events that a handler may finish later also derive from
 * Deferrable, which supplies their deferral under the event's name.
 */
#pragma once

// The event arguments the double raises, with what the shell's handlers did to them.
#include "objects.h"

namespace wv2double {

// Common end of the string getters. The null check comes first, so no string is made when there is
// nowhere to put it; a null from the Session is reported as lack of memory.
inline HRESULT give(LPWSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  *out = Session::get().give_string(text);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Gives a COM pointer to the caller with a reference of its own, which the caller has to release.
// An empty Ref is not an error: it gives a null pointer with S_OK, so callers have to check the
// pointer as well as the result.
template <class T, class I>
HRESULT hand_out(Ref<T>& object, I** out) {
  if (out == nullptr) return E_POINTER;
  *out = object.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// The request side of a resource event. Address and method are fixed at construction, and each
// getter call makes a new string.
class Request final : public Object<ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method)
      : Object({&IID_IUnknown, &IID_ICoreWebView2WebResourceRequest}),
        uri_(std::move(uri)),
        method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, uri_); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method, method_); }

 private:
  std::wstring uri_;
  std::wstring method_;
};

// What a handler answers a request with. The fields are public so that the double can read the
// answer directly; headers has no getter here and is reachable only that way.
class Response final : public Object<ICoreWebView2WebResourceResponse> {
 public:
  // The parameters have the same names as the fields. Inside the initialisers the names mean the
  // parameters, so each std::move empties the argument; a constructor body that used reason or
  // headers would see the emptied strings.
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : Object({&IID_IUnknown, &IID_ICoreWebView2WebResourceResponse}),
        content(Ref<IStream>::borrowed(content)),
        status(status),
        reason(std::move(reason)),
        headers(std::move(headers)) {}
  // Hands out the same stream each time, not a copy, so its read position is shared: after one
  // reader has reached the end, the next has to seek back first.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override { return hand_out(content, out); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
    if (out == nullptr) return E_POINTER;
    *out = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return give(out, reason); }

  Ref<IStream> content;
  int status;
  std::wstring reason;
  std::wstring headers;
};

// Carries one request to the handler and its response back. The response stays empty until the
// handler sets one, which is how an unanswered request can be told from an answered one.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs>,
                           public Deferrable {
 public:
  // With only an address this describes a GET for a document; other methods and resource kinds
  // have to be named.
  explicit ResourceArgs(
      std::wstring uri, std::wstring method = L"GET",
      COREWEBVIEW2_WEB_RESOURCE_CONTEXT context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT)
      : Object({&IID_IUnknown, &IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request(new Request(std::move(uri), std::move(method))),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return hand_out(request, out);
  }
  // Before put_Response this answers S_OK with a null pointer, through hand_out.
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return hand_out(response, out);
  }
  // The cast to Response is unchecked, so an object of another class behind this interface would
  // be undefined behaviour. Keeping the concrete type lets the double read status and headers
  // without going through COM. A second call replaces the first response.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
    Session::get().enter("put_Response");
    // Only the double's own responses: the environment made them.
    response = Ref<Response>::borrowed(static_cast<Response*>(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return take_deferral(out, "WebResourceRequested");
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    if (out == nullptr) return E_POINTER;
    *out = context_;
    return S_OK;
  }

  Ref<Request> request;
  Ref<Response> response;

 private:
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// A message from the page in two forms. The JSON and the plain text are given separately and
// nothing here derives one from the other, so whoever builds the object has to keep them
// consistent.
class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json, bool is_string, std::wstring text)
      : Object({&IID_IUnknown, &IID_ICoreWebView2WebMessageReceivedEventArgs}),
        source_(std::move(source)),
        json_(std::move(json)),
        is_string_(is_string),
        text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return give(out, source_); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override { return give(out, json_); }
  // For a message that was not a string, such as an object, the call fails and clears the output,
  // so the caller is not left with an uninitialised pointer. The handler then has to use the JSON
  // form.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (!is_string_) {
      if (out) *out = nullptr;
      return E_INVALIDARG;
    }
    return give(out, text_);
  }

 private:
  std::wstring source_, json_;
  bool is_string_;
  std::wstring text_;
};

// Lets a handler stop a navigation. It has no deferral, so the decision has to be made before the
// handler returns.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::wstring uri)
      : Object({&IID_IUnknown, &IID_ICoreWebView2NavigationStartingEventArgs}),
        uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  // The log gets a true or false value while the field keeps the BOOL as given: a value of 2 is
  // logged as true and read back as 2. Test the field against FALSE, not for equality with TRUE.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    Session::get().enter("put_Cancel", {{"value", value != FALSE}});
    cancel = value;
    return S_OK;
  }
  // Reports every navigation as started by the user, so a handler's branch for other navigations
  // cannot be reached with this object.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }

  BOOL cancel = FALSE;

 private:
  std::wstring uri_;
};

// A page's request for a new window. The object opens nothing itself: it records whether the
// handler took charge, and the deferral allows that answer to come later.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs>,
                            public Deferrable {
 public:
  explicit NewWindowArgs(std::wstring uri)
      : Object({&IID_IUnknown, &IID_ICoreWebView2NewWindowRequestedEventArgs}),
        uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return give(out, uri_); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    Session::get().enter("put_Handled", {{"value", value != FALSE}});
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return take_deferral(out, "NewWindowRequested");
  }

  // Starts as FALSE, so a handler that does nothing leaves the request marked as not handled.
  BOOL handled = FALSE;

 private:
  std::wstring uri_;
};

// Starts with a proposed target path that the handler may replace. Cancel and handled are
// independent: setting one leaves the other unchanged, so a handler that wants both has to set
// both.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs>,
                           public Deferrable {
 public:
  explicit DownloadArgs(std::wstring path)
      : Object({&IID_IUnknown, &IID_ICoreWebView2DownloadStartingEventArgs}),
        path(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* out) override { return give(out, path); }
  // Replaces the path that get_ResultFilePath gives from then on. A null value is stored as an
  // empty path, because building a wstring from a null pointer is undefined.
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override {
    Session::get().enter("put_ResultFilePath", {{"path", utf8(value)}});
    path = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    Session::get().enter("put_Cancel", {{"value", value != FALSE}});
    cancel = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    Session::get().enter("put_Handled", {{"value", value != FALSE}});
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return take_deferral(out, "DownloadStarting");
  }

  std::wstring path;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
};

// Reports which kind of process failed. It has no setters, so a handler's reaction can be seen
// only in the calls it makes elsewhere.
class FailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object({&IID_IUnknown, &IID_ICoreWebView2ProcessFailedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

class ExitedArgs final : public Object<ICoreWebView2BrowserProcessExitedEventArgs> {
 public:
  explicit ExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
      : Object({&IID_IUnknown, &IID_ICoreWebView2BrowserProcessExitedEventArgs}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE
  get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = kind_;
    return S_OK;
  }
  // A fixed number that belongs to no process the double started; it must not be used to open or
  // wait for a process.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
    if (out == nullptr) return E_POINTER;
    *out = 4242;
    return S_OK;
  }

 private:
  COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind_;
};

// A menu entry whose label is the same as its name. Handlers can tell entries apart by name, but
// the double cannot show a difference between that and the displayed text.
class MenuItem final : public Object<ICoreWebView2ContextMenuItem> {
 public:
  explicit MenuItem(std::wstring name)
      : Object({&IID_IUnknown, &IID_ICoreWebView2ContextMenuItem}), name(std::move(name)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(out, name); }
  HRESULT STDMETHODCALLTYPE get_Label(LPWSTR* out) override { return give(out, name); }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    return S_OK;
  }

  std::wstring name;
};

// The live list of menu entries. Handlers change it in place, and the double sees the result in
// items.
class MenuItems final : public Object<ICoreWebView2ContextMenuItemCollection> {
 public:
  MenuItems() : Object({&IID_IUnknown, &IID_ICoreWebView2ContextMenuItemCollection}) {}
  HRESULT STDMETHODCALLTYPE get_Count(UINT32* out) override {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<UINT32>(items.size());
    return S_OK;
  }
  // The index is checked before the output pointer, so a bad index answers E_INVALIDARG even when
  // out is null. With three entries the valid indexes are 0 to 2.
  HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index,
                                            ICoreWebView2ContextMenuItem** out) override {
    if (index >= items.size()) return E_INVALIDARG;
    return hand_out(items[index], out);
  }
  // Later entries move down by one: removing index 1 from a, b, c leaves c at index 1. A loop that
  // removes entries should therefore run from the end or not advance after a removal. A reference
  // the handler already took keeps the removed entry alive.
  HRESULT STDMETHODCALLTYPE RemoveValueAtIndex(UINT32 index) override {
    if (index >= items.size()) return E_INVALIDARG;
    items.erase(items.begin() + index);
    return S_OK;
  }

  std::vector<Ref<MenuItem>> items;
};

// Describes what was clicked. Whether it is editable is the one thing that varies; the kind is the
// page in every case.
class MenuTarget final : public Object<ICoreWebView2ContextMenuTarget> {
 public:
  explicit MenuTarget(bool editable)
      : Object({&IID_IUnknown, &IID_ICoreWebView2ContextMenuTarget}), editable_(editable) {}
  HRESULT STDMETHODCALLTYPE get_IsEditable(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = editable_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND* out) override {
    if (out == nullptr) return E_POINTER;
    *out = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
    return S_OK;
  }

 private:
  bool editable_;
};

// Joins the menu's entries, the clicked target and the handler's answer. Both inner objects are
// made once, so repeated getter calls lead to the same list, and removals made through one pointer
// show through the others.
class MenuArgs final : public Object<ICoreWebView2ContextMenuRequestedEventArgs>,
                       public Deferrable {
 public:
  MenuArgs(bool editable, const std::vector<std::wstring>& names)
      : Object({&IID_IUnknown, &IID_ICoreWebView2ContextMenuRequestedEventArgs}),
        items(new MenuItems()),
        target(new MenuTarget(editable)) {
    // Entries keep the order of names, so an index in the collection matches the position in the
    // list given here. The outer items is this object's reference and the inner one is the
    // collection's vector.
    for (const auto& name : names) items->items.emplace_back(new MenuItem(name));
  }
  HRESULT STDMETHODCALLTYPE get_MenuItems(ICoreWebView2ContextMenuItemCollection** out) override {
    return hand_out(items, out);
  }
  HRESULT STDMETHODCALLTYPE get_ContextMenuTarget(ICoreWebView2ContextMenuTarget** out) override {
    return hand_out(target, out);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    Session::get().enter("put_Handled", {{"value", value != FALSE}});
    handled = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
    if (out == nullptr) return E_POINTER;
    *out = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    return take_deferral(out, "ContextMenuRequested");
  }

  Ref<MenuItems> items;
  Ref<MenuTarget> target;
  // Tells whether the handler shows a menu of its own. Removing entries does not set it, so a
  // shortened list and a replaced menu remain two separate outcomes.
  BOOL handled = FALSE;
};

}  // namespace wv2double
