// PointerList: the small lists of pointers a cell owns (its operand trees, the cells it reads and the
// cells that read it). One word each: empty, one non-null pointer held in place, or a pooled block with
// the size and capacity in front of the elements; two pointers take a block of their own size. Most cells
// read one or two cells and are read by one or two, so most lists allocate nothing or two words. A list
// may also be a view of another list's block (see share).
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "values/pool.h"

namespace cwbk {

template <typename T> class PointerList {
  // The low two bits of the word tell its form, so the items must point to objects aligned to at least
  // 4 bytes (checked where items are added, since the pointee may be incomplete where a list is declared).
  static_assert(sizeof(T) == sizeof(uintptr_t), "holds pointers");

public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  PointerList() = default;
  ~PointerList() { release(); }
  PointerList(const PointerList&) = delete;
  PointerList& operator=(const PointerList&) = delete;

  bool empty() const { return slot_ == T(); }
  size_t size() const {
    switch (form()) {
    case kSingle:
      return empty() ? 0 : 1;
    case kPair:
      return 2;
    default:
      return block()->size;
    }
  }
  T* data() {
    switch (form()) {
    case kSingle:
      return &slot_;
    case kPair:
      return pair();
    default:
      return block()->items();
    }
  }
  const T* data() const { return const_cast<PointerList*>(this)->data(); }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  T& back() { return data()[size() - 1]; }

  // Makes the list a view of owner's items, which must outlive the list and not change; the list copies
  // them before any change of its own. Only a list kept in a block (see keepInBlock) can be viewed; the
  // items of any other are copied.
  void share(const PointerList& owner) {
    if (&owner == this) return;
    release();
    if (owner.form() == kBlock || owner.form() == kView) {
      slot_ = tagged(owner.block(), kView);
    } else {
      for (T item : owner)
        push_back(item);
    }
  }
  // Returns true when the list is a view of another list's items.
  bool isView() const { return form() == kView; }
  // Moves two or more items into a block with its header, which other lists can view.
  void keepInBlock() {
    if (size() >= 2 && form() != kBlock) grow(size());
  }

  void push_back(T value) { insert(end(), value); }
  // Inserts a pointer before position; returns the position of the new element.
  T* insert(T* position, T value) {
    static_assert(alignof(std::remove_pointer_t<T>) >= 4, "holds pointers to objects aligned to 4 bytes");
    size_t at = static_cast<size_t>(position - begin());
    size_t n = size();
    // A single null pointer goes to a block: held in place it would read as the empty list.
    if (n == 0 && value != T()) {
      slot_ = value;
      return &slot_;
    }
    if (n == 1 && form() == kSingle) {
      // Two items take a block of their own size, without a header.
      T* items = static_cast<T*>(poolAllocate(kPairBytes));
      items[at] = value;
      items[1 - at] = slot_;
      slot_ = tagged(items, kPair);
      return items + at;
    }
    if (form() != kBlock || block()->size == block()->capacity) grow(n + 1);
    Block* b = block();
    T* items = b->items();
    std::memmove(items + at + 1, items + at, (n - at) * sizeof(T));
    items[at] = value;
    ++b->size;
    return items + at;
  }
  // Removes the element at position.
  void erase(T* position) {
    size_t at = static_cast<size_t>(position - begin());
    size_t n = size();
    if (at >= n) return;
    if (form() == kSingle) {
      slot_ = T();
      return;
    }
    if (form() == kPair) {
      T other = pair()[1 - at];
      release();
      if (other != T())
        slot_ = other;
      else
        push_back(other); // a null pointer alone is kept in a block
      return;
    }
    if (form() == kView) grow(n);
    Block* b = block();
    T* items = b->items();
    std::memmove(items + at, items + at + 1, (n - at - 1) * sizeof(T));
    if (--b->size == 0) release();
  }
  void clear() { release(); }

private:
  struct Block {
    uint32_t size;
    uint32_t capacity;
    T* items() { return reinterpret_cast<T*>(this + 1); }
  };

  // The forms of the list by the low two bits of its word: no item or one held in place, a block with
  // its header, two items in a block without one, and a view of another list's block.
  static constexpr uintptr_t kSingle = 0, kBlock = 1, kPair = 2, kView = 3, kFormBits = 3;
  static constexpr size_t kPairBytes = 2 * sizeof(T);

  uintptr_t form() const { return reinterpret_cast<uintptr_t>(slot_) & kFormBits; }
  static T tagged(const void* p, uintptr_t form) {
    return reinterpret_cast<T>(reinterpret_cast<uintptr_t>(p) | form);
  }
  Block* block() const { return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(slot_) & ~kFormBits); }
  T* pair() const { return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(slot_) & ~kFormBits); }
  static size_t bytesFor(uint32_t capacity) { return sizeof(Block) + capacity * sizeof(T); }

  // Moves the items into an own block with room for `needed`.
  void grow(size_t needed) {
    uint32_t capacity = 2;
    while (capacity < needed)
      capacity *= 2;
    void* memory = poolAllocate(bytesFor(capacity));
    Block* b = new (memory) Block{0, capacity};
    size_t n = size();
    std::memcpy(b->items(), data(), n * sizeof(T));
    b->size = static_cast<uint32_t>(n);
    release();
    slot_ = tagged(b, kBlock);
  }

  void release() {
    if (form() == kBlock) {
      Block* b = block();
      poolRelease(b, bytesFor(b->capacity));
    } else if (form() == kPair) {
      poolRelease(pair(), kPairBytes);
    }
    slot_ = T();
  }

  T slot_ = T();
};

} // namespace cwbk
