// Turning a fuzzer's bytes into lines, lists and small numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Views of a copy of `texts`, and what keeps that copy alive, as a record
// holds its lines.
inline std::vector<std::string_view> holdLines(std::vector<std::string> texts,
                                               std::shared_ptr<const void>* owner) {
  auto held = std::make_shared<const std::vector<std::string>>(std::move(texts));
  std::vector<std::string_view> views(held->begin(), held->end());
  *owner = std::move(held);
  return views;
}

}  // namespace cresk::fuzz
