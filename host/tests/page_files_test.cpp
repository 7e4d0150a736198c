/*
 * Checks which embedded file answers a request, which content type goes with an extension, and
 * that Brotli data unpacks only when the stream is whole and nothing follows it. The routing cases
 * use a small table made here, so they do not depend on what the build embedded. The last test
 * joins both halves: it resolves a route in the real embedded table and unpacks the page it gets.
 */
#include "assets/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "assets/brotli.h"

namespace hub {
namespace {

// One byte is enough, because the routing cases compare paths and never look at the contents.
const std::uint8_t kData[] = {1};
const EmbeddedFile kFiles[] = {
    {"/index.html", kData},
    {"/assets/index-abc.js", kData},
    {"/about.html", kData},
    {"/docs/index.html", kData},
};

TEST(PageFiles, EveryRouteYieldsThePageAndAMissingFileNothing) {
  struct Case {
    const char* request;
    const char* served;
  };
  // A missing name with an extension yields nothing, so a lost script is not answered with HTML; a
  // missing name without one is taken for a route of the page and gets the index. The query is no
  // part of the name.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js?v=1", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/library", "/index.html"},
      {"/library/plug-in", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
      {"/assets/missing.js", nullptr},
      {"/assets/missing.js?v=1", nullptr},
      {"/favicon.ico", nullptr},
      {"/docs/old.html", nullptr},
  };
  for (const auto& c : cases) {
    const auto* file = resolve_page_file(kFiles, c.request);
    if (c.served == nullptr) {
      EXPECT_EQ(file, nullptr) << c.request;
      continue;
    }
    ASSERT_NE(file, nullptr) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
  }
}

TEST(PageFiles, ContentTypesFollowTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/assets/inter.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets/wallpaper.jpg"), "image/jpeg");
  EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

std::vector<std::uint8_t> compress(const std::string& text) {
  // `size` goes in as the room in `out` and comes back as the length written, so the buffer is cut
  // to it afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

TEST(PageFiles, DecompressionRefusesTruncatedAndTrailingBytes) {
  std::string page(200000, 'x');
  // Every seventh byte becomes a letter (a, h, o, v, c, ...), so the page is not one single run.
  for (std::size_t i = 0; i < page.size(); i += 7) page[i] = static_cast<char>('a' + i % 26);
  auto compressed = compress(page);
  EXPECT_EQ(brotli_decompress(compressed).value(), page);

  auto cut = compressed;
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(brotli_decompress(cut));
  auto trailing = compressed;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing).error().message(),
            "embedded file has trailing bytes after its stream");
}

TEST(PageFiles, TheBuildEmbedsThePageWithAnIndex) {
  auto files = embedded_page_files();
  // No embedded file need be called "/library"; the fallback to the index is what finds the page.
  const auto* index = resolve_page_file(files, "/library");
  ASSERT_NE(index, nullptr);
  auto html = brotli_decompress(index->compressed);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<div id=\"app\">"), std::string::npos);
}

}  // namespace
}  // namespace hub
