/*
 * Builds the edited environment for a child as plain NAME=value strings, and turns off SIGPIPE for
 * this process.
 */
#include <signal.h>

#include "foundation/process/process.hpp"

namespace hfm::process {

namespace {

bool has_name(const std::string& entry, const std::string& name) {
  // The '=' must follow the name directly, so "PATH" does not match "PATHS=x".
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> edit_environment(const char* const* base, const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (const char* const* p = base; p && *p; ++p) env.emplace_back(*p);
  for (const EnvChange& change : changes) {
    // Erasing first keeps names unique: setting A=1 and then A=2 leaves only A=2.
    std::erase_if(env, [&](const std::string& e) { return has_name(e, change.name); });
    if (change.value) env.push_back(change.name + "=" + *change.value);
  }
  return env;
}

void ignore_sigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

}  // namespace hfm::process
