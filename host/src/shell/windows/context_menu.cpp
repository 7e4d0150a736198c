/*
 * Trims the browser's context menu just before it opens. One handler, registered on the view, asks
 * whether the click hit an editable element and then deletes entries from the runtime's own item
 * collection. What is left in the collection is what the user sees.
 */
#include "shell/windows/context_menu.h"

#include <array>
#include <string_view>

#include "shell/windows/com.h"

namespace hub::win {
namespace {

// The runtime's unlocalised item names.
constexpr std::array<std::wstring_view, 8> kEditItems = {
    L"cut",       L"copy", L"paste", L"pasteAndMatchStyle",
    L"selectAll", L"undo", L"redo",  L"spellCheck"};

bool is_edit_item(ICoreWebView2ContextMenuItem* item) {
  CoString name;
  // An item whose name cannot be read counts as no edit item and is removed.
  if (FAILED(item->get_Name(name.put()))) return false;
  for (auto edit : kEditItems) {
    if (edit == name.get()) return true;
  }
  return false;
}

}  // namespace

HRESULT keep_edit_items_only(ICoreWebView2* view) {
  auto view11 = ComPtr<ICoreWebView2>::borrowed(view).query<ICoreWebView2_11>(IID_ICoreWebView2_11);
  if (!view11) return S_OK;  // an older runtime: its default menu stays
  EventRegistrationToken token;
  return view11->add_ContextMenuRequested(
      make_handler<ICoreWebView2ContextMenuRequestedEventHandler,
                   IID_ICoreWebView2ContextMenuRequestedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) -> HRESULT {
            ComPtr<ICoreWebView2ContextMenuTarget> target;
            // Stays FALSE when the target cannot be read, so in doubt the menu is emptied.
            BOOL editable = FALSE;
            if (SUCCEEDED(args->get_ContextMenuTarget(target.put())) && target) {
              target->get_IsEditable(&editable);
            }
            ComPtr<ICoreWebView2ContextMenuItemCollection> items;
            // Without the collection there is nothing to edit, and the menu opens unchanged.
            if (FAILED(args->get_MenuItems(items.put())) || !items) return S_OK;
            UINT32 count = 0;
            items->get_Count(&count);
            // From the end, so the indices still to visit stay where they were.
            for (UINT32 i = count; i-- > 0;) {
              ComPtr<ICoreWebView2ContextMenuItem> item;
              if (FAILED(items->GetValueAtIndex(i, item.put())) || !item) continue;
              // With back, cut and print over a text field, i runs 2, 1, 0: print goes, cut stays,
              // back goes. Counting upwards, removing back would move cut to index 0 and the loop
              // would skip it.
              if (!editable || !is_edit_item(item.get())) items->RemoveValueAtIndex(i);
            }
            return S_OK;
          })
          .get(),
      &token);
}

}  // namespace hub::win
