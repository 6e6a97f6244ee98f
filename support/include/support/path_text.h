// Zero-terminated text on the heap, for paths inside records that a CStructArray moves as raw
// bytes: the record holds only a pointer, so it stays trivially relocatable however long the
// path is, and a record costs the same for a 10-byte path as for a 4,000-byte one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

class PathText {
 public:
  PathText() = default;
  ~PathText() { std::free(p_); }
  PathText(const PathText& other) { Assign(other.view()); }
  PathText& operator=(const PathText& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }

  // Takes a copy of `text` (which may hold no NUL). False when memory was refused: the text is
  // then empty.
  bool Assign(std::string_view text) {
    char* copy = nullptr;
    if (!text.empty()) {
      copy = static_cast<char*>(std::malloc(text.size() + 1));
      if (copy == nullptr) {
        Free();
        return false;
      }
      std::memcpy(copy, text.data(), text.size());
      copy[text.size()] = '\0';
    }
    std::free(p_);
    p_ = copy;
    return true;
  }

  // Never null: an empty text reads as "".
  const char* c_str() const { return p_ ? p_ : ""; }
  std::string_view view() const { return p_ ? std::string_view(p_) : std::string_view(); }
  bool empty() const { return p_ == nullptr; }

  // For the record hooks: Free releases the text; Forget drops it without releasing it, once the
  // record's bytes (and so the pointer) have been copied into the array, whose copy now owns it.
  void Free() {
    std::free(p_);
    p_ = nullptr;
  }
  void Forget() { p_ = nullptr; }

 private:
  char* p_ = nullptr;
};
