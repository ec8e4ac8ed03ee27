#pragma once
// The settings record (settings.json) and the result of the game path detection.
#include <optional>
#include <string>

#include "foundation/json/json.hpp"

namespace hfm::settings {

struct AppSettings {
  std::optional<std::string> game_exe_path;
  std::optional<std::string> data_path;
  std::optional<std::string> active_profile_id;
  std::optional<std::string> preferred_game_version;
  bool onboarding_completed = false;
  std::optional<std::string> launch_args;
  bool auto_check_updates = false;
  std::optional<std::string> github_repo;
  std::optional<std::string> theme;

  bool operator==(const AppSettings&) const = default;
};

// In the array form the first four positions must be given (null allowed); the rest
// may be left off and take the object form's defaults.
inline auto json_record(json::Tag<AppSettings>) {
  using json::field;
  using json::field_or;
  using S = AppSettings;
  using Opt = std::optional<std::string>;
  return json::record<S>("AppSettings", field("gameExePath", &S::game_exe_path),
                         field("dataPath", &S::data_path), field("activeProfileId", &S::active_profile_id),
                         field("preferredGameVersion", &S::preferred_game_version),
                         field_or("onboardingCompleted", &S::onboarding_completed, false),
                         field_or("launchArgs", &S::launch_args, Opt{}),
                         field_or("autoCheckUpdates", &S::auto_check_updates, false),
                         field_or("githubRepo", &S::github_repo, Opt{}), field_or("theme", &S::theme, Opt{}));
}

struct DetectedPaths {
  std::optional<std::string> game_exe_path;
  std::optional<std::string> data_path;

  bool operator==(const DetectedPaths&) const = default;
};

inline auto json_record(json::Tag<DetectedPaths>) {
  using json::field;
  using D = DetectedPaths;
  return json::record<D>("DetectedPaths", field("gameExePath", &D::game_exe_path),
                         field("dataPath", &D::data_path));
}

// settings.json's text into the record; errors carry the reader's position.
inline Result<AppSettings> app_settings_from_json(std::string_view text) {
  return json::decode_json<AppSettings>(text);
}

}  // namespace hfm::settings
