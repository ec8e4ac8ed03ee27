#include <cstdio>
#include <cstdlib>

#include "commands/register.hpp"
#include "foundation/fs/atomic_write.hpp"

namespace hfm::commands {

void register_test_commands([[maybe_unused]] CommandTable& t) {
#ifdef HFM_TEST_SEAMS
  // Lets a page under test report a value: written to $HFM_TEST_REPORT_FILE as compact
  // JSON (replacing the file), or to standard error when the variable is not set.
  t.add_sync("__test_report", [](Call& c) -> Status {
    HFM_TRY(json::Value value, c.arg<json::Value>("value"));
    std::string text = json::to_compact(value);
    if (const char* file = std::getenv("HFM_TEST_REPORT_FILE"); file && *file) {
      return fs::write_file_atomically(file, text);
    }
    std::fprintf(stderr, "__test_report: %s\n", text.c_str());
    return {};
  });
  // Sends `payload` to the page as the event `event`, as a core service would.
  t.add_sync("__test_emit", [](Call& c) -> Status {
    HFM_TRY(std::string event, c.arg<std::string>("event"));
    HFM_TRY(json::Value payload, c.arg<json::Value>("payload"));
    c.handle().emit(event, json::to_compact(payload));
    return {};
  });
#endif
}

}  // namespace hfm::commands
