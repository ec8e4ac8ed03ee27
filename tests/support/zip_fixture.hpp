#pragma once
// Small archives built by the tests through the zip writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/zip/writer.hpp"

namespace hfm::testing {

struct ZipEntry {
  std::string name;
  std::string bytes;
  zip::EntryOptions options = {};
};

// The archive of `entries` in order; a writer failure fails the test.
inline std::string zip_of(const std::vector<ZipEntry>& entries) {
  zip::MemorySink sink;
  zip::Writer w(sink);
  for (const ZipEntry& e : entries) EXPECT_TRUE(w.add_entry(e.name, e.bytes, e.options).ok()) << e.name;
  EXPECT_TRUE(w.finish().ok());
  return sink.take();
}

// An archive holding only a root modinfo.json with `modinfo`.
inline std::string modinfo_zip(const std::string& modinfo) { return zip_of({{"modinfo.json", modinfo}}); }

}  // namespace hfm::testing
