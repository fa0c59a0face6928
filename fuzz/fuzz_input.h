// Turning a fuzzer's bytes into lines, lists and small numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cresk::fuzz {

/// Reads the fuzzer's input front to back.
class Input {
 public:
  Input(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  /// One byte, 0 when the input is used up.
  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }

  /// The bytes up to the next "\n" (or the end), without it.
  std::string line() {
    size_t nl = rest_.find('\n');
    std::string out(rest_.substr(0, nl));
    rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
    return out;
  }

  /// Lines up to the next line that is exactly "--" (or the end).
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    while (!rest_.empty()) {
      std::string l = line();
      if (l == "--") break;
      out.push_back(std::move(l));
    }
    return out;
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace cresk::fuzz
