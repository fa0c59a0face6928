// A growable array of plain values in one block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace cresk {

/// A growable array of plain values (line offsets, output bytes), grown with
/// realloc: a large one moves by having its pages remapped, so it is
/// neither copied nor held twice while it grows, and the room it has but
/// does not use costs no memory. Running out of memory throws
/// std::bad_alloc.
template <class T>
class GrowableArray {
  static_assert(std::is_trivially_copyable_v<T>, "moved by realloc and copied by memcpy");

 public:
  GrowableArray() = default;
  GrowableArray(const GrowableArray& other) { *this = other; }
  GrowableArray& operator=(const GrowableArray& other) {
    if (this == &other) return *this;
    size_ = 0;
    reserve(other.size_);
    if (other.size_ > 0) std::memcpy(data_, other.data_, other.size_ * sizeof(T));
    size_ = other.size_;
    return *this;
  }
  GrowableArray(GrowableArray&& other) noexcept { swap(other); }
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    GrowableArray gone(std::move(*this));
    swap(other);
    return *this;
  }
  ~GrowableArray() { std::free(data_); }

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T operator[](size_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }

  void reserve(size_t n) {
    if (n > capacity_) moveTo(n);
  }
  void push_back(T value) {
    if (size_ == capacity_) moveTo(capacity_ < 4 ? 4 : 2 * capacity_);
    data_[size_++] = value;
  }
  /// Makes it `n` long; new entries are left for the caller to write.
  void resizeForOverwrite(size_t n) {
    reserve(n);
    size_ = n;
  }
  /// Hands over the block, shrunk to the values in use (at least one), to
  /// be freed with std::free; the array is empty afterwards. Null when it
  /// holds no block.
  T* release() {
    if (data_ == nullptr) return nullptr;
    if (void* shrunk = std::realloc(data_, (size_ > 0 ? size_ : 1) * sizeof(T))) {
      data_ = static_cast<T*>(shrunk);
    }
    T* block = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return block;
  }
  /// Keeps the first `n`, giving back the room when most of it goes.
  void keepFirst(size_t n) {
    if (n >= size_) return;
    size_ = n;
    if (size_ < capacity_ / 2) moveTo(size_);
  }

 private:
  void swap(GrowableArray& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }
  void moveTo(size_t capacity) {
    if (capacity == 0) {
      std::free(data_);
      data_ = nullptr;
      capacity_ = 0;
      return;
    }
    if (capacity > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    void* moved = std::realloc(data_, capacity * sizeof(T));
    if (moved == nullptr) throw std::bad_alloc();
    data_ = static_cast<T*>(moved);
    capacity_ = capacity;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace cresk
