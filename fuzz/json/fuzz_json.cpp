// Reader on arbitrary bytes; whatever reads must write and read back to the same
// document, in both forms, and the streaming record reader must agree on acceptance.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/json/json.hpp"

namespace {

struct Item {
  std::string name;
  std::optional<std::uint16_t> port;
  std::vector<hfm::json::Value> rest;
  static auto json_record() {
    using namespace hfm::json;
    return record<Item>("Item", field("name", &Item::name), field("port", &Item::port),
                        field_or_default("rest", &Item::rest));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = hfm::json::json_value_from_str(text);
  // A generic Value as a record field accepts exactly what the generic reader does.
  auto passthrough = hfm::json::decode_json<hfm::json::Value>(text);
  if (v.ok() != passthrough.ok()) std::abort();
  (void)hfm::json::decode_json<Item>(text);
  (void)hfm::json::decode_json<std::vector<Item>>(text);
  if (!v.ok()) return 0;
  if (!(passthrough.value() == v.value())) std::abort();
  for (const std::string& out : {hfm::json::to_compact(*v), hfm::json::to_pretty(*v)}) {
    auto again = hfm::json::json_value_from_str(out);
    if (!again.ok() || !(again.value() == v.value())) std::abort();
  }
  (void)hfm::json::decode_value<Item>(*v);
  (void)hfm::json::decode_value<std::vector<Item>>(*v);
  return 0;
}
