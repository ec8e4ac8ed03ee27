// The embedded table is what the shells serve: every entry must inflate to its recorded size
// and the document must find each file it refers to.
#include "web/embedded_assets.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>

namespace {

// Decodes in one call into a buffer of exactly the recorded size. The checks here don't stop the
// test, so the caller gets a string back even when decoding failed.
std::string inflate(const hfm::web::Asset& asset) {
  std::string out(asset.size, '\0');
  // Holds the buffer's capacity going in and the bytes written coming out. A recorded size that is
  // too small fails the decode, one that is too large fails the comparison below.
  std::size_t size = out.size();
  const auto result =
      BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS) << asset.path;
  EXPECT_EQ(size, asset.size) << asset.path;
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, EveryEntryInflatesToItsRecordedSize) {
  // With an empty table the loop would check nothing and pass.
  ASSERT_FALSE(hfm::web::embedded_assets().empty());
  for (const auto& asset : hfm::web::embedded_assets()) {
    EXPECT_EQ(asset.path.front(), '/');
    EXPECT_FALSE(asset.mime.empty()) << asset.path;
    // The result is dropped because the expectations inside do the checking.
    inflate(asset);
  }
}

TEST(EmbeddedAssets, DocumentReferencesOnlyEmbeddedFilesWithTheirTypes) {
  const auto* index = hfm::web::find_embedded_asset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_EQ(hfm::web::find_embedded_asset("/missing.js"), nullptr);

  const std::string html = inflate(*index);
  // Takes double-quoted values that start with "/": src="/assets/index-1a2b.js" yields
  // /assets/index-1a2b.js as group 1. The re delimiter is needed because the pattern itself
  // contains )".
  const std::regex ref(R"re((?:src|href)="(/[^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    const std::string path = (*it)[1];
    const auto* asset = hfm::web::find_embedded_asset(path);
    ASSERT_NE(asset, nullptr) << path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(asset->mime, "text/javascript");
    }
    if (path.ends_with(".css")) {
      EXPECT_EQ(asset->mime, "text/css");
    }
  }
}

}  // namespace
