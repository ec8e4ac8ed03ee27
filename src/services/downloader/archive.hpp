#pragma once
// One archive download on a given client (private to the folder): a batch builds its
// client once and runs every download on it.
#include <filesystem>
#include <string>

#include "foundation/core/result.hpp"
#include "foundation/http/client.hpp"
#include "services/downloader/downloader.hpp"

namespace hfm::downloader {

// The program's shared downloads client, or a client of its own when `options` asks for
// another time-out. Failure: "Failed to build HTTP client: {}".
Result<http::HttpClient> download_client(const DownloadOptions& options);

// download_mod_archive on `client`.
Result<std::string> download_mod_archive_with(const http::HttpClient& client, const ProgressSink& sink,
                                              const std::filesystem::path& data_dir,
                                              const BatchDownloadItem& item, Flavour flavour,
                                              const DownloadOptions& options);

}  // namespace hfm::downloader
