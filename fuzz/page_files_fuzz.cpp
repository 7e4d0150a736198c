// The embedded page: a request path looked up in a page table and the file it finds decoded
// from Brotli, as the window's page scheme serves it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "assets/brotli.h"
#include "assets/page_files.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

// Input: the request path, a NUL, then the compressed bytes every file of the table carries.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  auto path = input.substr(0, cut);
  auto compressed = cut == std::string_view::npos ? std::span<const std::uint8_t>()
                                                  : std::span(data + cut + 1, size - cut - 1);
  const hub::EmbeddedFile table[] = {
      {"/index.html", compressed},
      {"/assets/index-3f2a.js", compressed},
      {"/assets/Inter-Regular.woff2", compressed},
      {"/docs/index.html", compressed},
      {"/third-party-licenses.txt", compressed},
  };
  const hub::EmbeddedFile* file = hub::resolve_page_file(table, path);
  // A path yields a file of the table, or nothing when its last part names a file (it has a
  // dot) that the table lacks; a route without one yields the page at least.
  auto route = path.substr(0, path.find_first_of("?#"));
  if (route.ends_with('/')) route.remove_suffix(1);
  auto last = route.substr(route.rfind('/') == std::string_view::npos ? 0 : route.rfind('/') + 1);
  if (last.find('.') == std::string_view::npos) check(file != nullptr);
  if (file == nullptr) return 0;
  check(file >= std::begin(table) && file < std::end(table));
  (void)hub::content_type_for(file->path);
  (void)hub::brotli_decompress(file->compressed);
  return 0;
}
