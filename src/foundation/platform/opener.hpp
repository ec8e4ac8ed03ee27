#pragma once
// Hands an address or a folder to the desktop's default handler. The address goes to
// GIO as one argument; no shell ever sees it.
#include <filesystem>
#include <string>

#include "foundation/core/result.hpp"

namespace hfm::platform {

// Opens a URI (http, https, file...) with the default application. The error is GIO's text.
Status open_uri(const std::string& uri);
// Opens a folder in the file manager.
Status open_folder(const std::filesystem::path& folder);

}  // namespace hfm::platform
