/*
 * Gives the download tests a common base: a fixture that talks to one HTTPS test server, and a log
 * that collects progress events. A test builds routes as JSON text with file_route, hands them to
 * routes, and downloads from the matching cdn URL. The server lives as long as a test suite, while
 * its routes and request log are emptied before each test.
 */
#pragma once
// Shared by the download tests: one HTTPS test server per test binary, small archives
// written by the zip writer, fresh data and configuration folders, recorded events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "services/downloader/downloader.hpp"
#include "support/files.hpp"
#include "support/https_server/https_server.hpp"
#include "support/zip_fixture.hpp"

namespace hfm::downloader::testing {

namespace stdfs = std::filesystem;

inline std::string make_zip(const std::string& modinfo = R"({"modid": "m", "version": "1.0.0"})") {
  return hfm::testing::modinfo_zip(modinfo);
}

using hfm::testing::names_in;
using hfm::testing::read_file;
using hfm::testing::write_file;

inline stdfs::path fresh_dir(const std::string& name) { return hfm::testing::fresh_dir("download-" + name); }

// The function from sink captures this, so the log has to outlive each run that reports to it.
class EventLog {
 public:
  ProgressSink sink() {
    return [this](const DownloadProgress& p) {
      std::lock_guard guard(mu_);
      events_.push_back(p);
    };
  }
  std::vector<DownloadProgress> all() const {
    std::lock_guard guard(mu_);
    return events_;
  }
  std::vector<DownloadProgress> of(const std::string& modid) const {
    std::vector<DownloadProgress> out;
    // Goes through all, which locks and copies; taking mu_ here as well would lock it twice.
    for (auto& e : all()) {
      if (e.modid == modid) out.push_back(e);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<DownloadProgress> events_;
};

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<hfm::testing::HttpsServer>();
    server_->export_env();
  }
  static void TearDownTestSuite() { server_.reset(); }
  // A derived SetUp must call this first, or its request count would include earlier tests.
  void SetUp() override {
    server_->set_routes("[]");
    server_->clear_log();
  }

  // Serves `bytes` at https://cdn.hollowfen.net{path}; `extra` adds route keys.
  static std::string file_route(const std::string& path, const std::string& bytes,
                                const std::string& extra = "") {
    // The counter gives each body a file of its own, so routes served side by side do not
    // overwrite one another.
    static int n = 0;
    static const stdfs::path dir = fresh_dir("served");
    const stdfs::path file = dir / ("body" + std::to_string(++n));
    write_file(file, bytes);
    return R"({"path": ")" + path + R"(", "body_file": ")" + file.string() + "\"" + extra + "}";
  }
  static void routes(const std::vector<std::string>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i];
    server_->set_routes(text + "]");
  }
  static std::size_t request_count() { return server_->requests().size(); }

  static std::unique_ptr<hfm::testing::HttpsServer> server_;
};
// Inline lets several source files include this header without defining the member twice.
inline std::unique_ptr<hfm::testing::HttpsServer> ServerTest::server_;

inline std::string cdn(const std::string& path) { return "https://cdn.hollowfen.net" + path; }

}  // namespace hfm::downloader::testing
