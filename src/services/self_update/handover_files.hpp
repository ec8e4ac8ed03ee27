#pragma once
// The files that the hand-over shares between the application, its script and the next
// start: what is installed where (written before the script starts), how far the script
// got, and how it ended. Private to the self-update service.
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/json.hpp"

namespace hfm::self_update::detail {

inline constexpr std::string_view kPlanFile = "handover.json";
inline constexpr std::string_view kStateFile = "handover.state";
inline constexpr std::string_view kResultFile = "handover.result";
inline constexpr std::string_view kScriptPidFile = "handover.pid";
inline constexpr std::string_view kReportedFile = "handover.reported";
inline constexpr std::string_view kUnpackedFolder = "HFM-update";
inline constexpr std::string_view kScriptName = "apply-update.sh";

// States the script writes: every new copy and old link is in place and the renames
// begin; the renames failed and the old files are being put back; all renames are done.
inline constexpr std::string_view kStateReplacing = "replacing";
inline constexpr std::string_view kStateUndoing = "undoing";
inline constexpr std::string_view kStateInstalled = "installed";

// Beside each replaced file in the install folder while the hand-over runs.
inline std::string new_copy_name(std::string_view file) { return "." + std::string(file) + ".hfm-new"; }
inline std::string old_link_name(std::string_view file) { return "." + std::string(file) + ".hfm-old"; }

struct HandOverPlan {
  std::string install_dir;
  std::vector<std::string> files;  // plain names inside install_dir
  std::string version;             // of the update
};

inline auto json_record(json::Tag<HandOverPlan>) {
  using json::field;
  using P = HandOverPlan;
  return json::record<P>("HandOverPlan", field("installDir", &P::install_dir), field("files", &P::files),
                         field("version", &P::version));
}

}  // namespace hfm::self_update::detail
