// The INI content parser on arbitrary bytes: never crashes, and whatever it
// accepts can be looked up under the names it reports.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ini/reader.hpp"
#include "ini/unicode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  apigw::ini::Reader reader;
  (void)reader.Parse(content);
  for (std::string_view section : {"global", "api-gw", "GLOBAL"}) {
    if (auto found = reader.Get(section)) {
      // Lowering is stable, so every stored item is found again by the name it was written with.
      for (const auto& [key, item] : (*found)->content) {
        if (!reader.GetItem(section, item.name)) __builtin_trap();
        if (apigw::ini::ToLower(key) != key) __builtin_trap();
      }
    }
  }
  (void)apigw::ini::TrimSpace(content);
  return 0;
}
