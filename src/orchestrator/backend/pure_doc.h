// The opened document handle of a run: the loaded document, the password it was opened with, the
// edit generation and the serialized-bytes cache. Loading it and every operation on it are
// PureBackend's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "orchestrator/entry/panic.h"
#include "pdf/content/fontmap.h"
#include "pdf/objmodel/document.h"
#include "pdf/objmodel/pages.h"

namespace velmora::engine {

// What a cell keeps about its value between accesses, dropped whenever the
// value may change; `Use` lives as long as a read access. Nothing for most
// values.
template <class T>
struct BorrowMemo {
  struct Use {
    Use(const T& /*value*/, BorrowMemo& /*memo*/) {}
  };
  void drop() {}
};

// A document keeps the listing of its pages and its parsed page fonts: the
// page-by-page readers of a run list the tree and parse a font once per edit
// instead of once per page.
template <>
struct BorrowMemo<pdf::Document> {
  struct Use {
    Use(const pdf::Document& value, BorrowMemo& memo)
        : pages(value, memo.pages), fonts(value, memo.fonts) {}
    pdf::PageListUse pages;
    pdf::fonts::FontMemoUse fonts;
  };
  void drop() {
    pages.drop();
    fonts.drop();
  }
  pdf::PageListMemo pages;
  pdf::fonts::FontMemo fonts;
};

// A value behind a single-thread borrow guard: any number of read accesses at
// once, or one write access. Asking for a write while any access is open, or
// for a read while a write is open, is a program fault (a panic): an edit
// under a live read would change what the reader is still walking.
template <class T>
class BorrowCell {
 public:
  class Read {
   public:
    explicit Read(const BorrowCell& cell) : cell_(&cell), use_(cell.value_, cell.memo_) {
      ++cell_->readers_;
    }
    Read(Read&& other) noexcept
        : cell_(std::exchange(other.cell_, nullptr)), use_(std::move(other.use_)) {}
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    Read& operator=(Read&&) = delete;
    ~Read() {
      if (cell_ != nullptr) --cell_->readers_;
    }
    [[nodiscard]] const T& operator*() const { return cell_->value_; }
    [[nodiscard]] const T* operator->() const { return &cell_->value_; }

   private:
    const BorrowCell* cell_;
    typename BorrowMemo<T>::Use use_;
  };

  class Write {
   public:
    explicit Write(BorrowCell& cell) : cell_(&cell) { cell_->writing_ = true; }
    Write(Write&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Write(const Write&) = delete;
    Write& operator=(const Write&) = delete;
    Write& operator=(Write&&) = delete;
    ~Write() {
      if (cell_ != nullptr) cell_->writing_ = false;
    }
    [[nodiscard]] T& operator*() const { return cell_->value_; }
    [[nodiscard]] T* operator->() const { return &cell_->value_; }

   private:
    BorrowCell* cell_;
  };

  BorrowCell() = default;
  explicit BorrowCell(T value) : value_(std::move(value)) {}
  // Moving a cell with an open access would leave the guard pointing at the
  // old place; a handle is only moved between operations.
  BorrowCell(BorrowCell&& other) : value_(std::move(other.take_for_move())) {}
  BorrowCell& operator=(BorrowCell&& other) {
    if (this != &other) {
      if (busy()) VELMORA_PANIC("borrow guard: value replaced while borrowed");
      memo_.drop();
      value_ = std::move(other.take_for_move());
    }
    return *this;
  }
  BorrowCell(const BorrowCell&) = delete;
  BorrowCell& operator=(const BorrowCell&) = delete;

  [[nodiscard]] Read read() const {
    if (writing_) VELMORA_PANIC("borrow guard: read while a write access is open");
    return Read(*this);
  }
  [[nodiscard]] Write write() {
    if (busy()) VELMORA_PANIC("borrow guard: write while another access is open");
    memo_.drop();
    return Write(*this);
  }
  [[nodiscard]] bool busy() const { return writing_ || readers_ != 0; }

 private:
  T& take_for_move() {
    if (busy()) VELMORA_PANIC("borrow guard: value moved while borrowed");
    memo_.drop();
    return value_;
  }

  T value_{};
  mutable BorrowMemo<T> memo_;
  mutable uint32_t readers_ = 0;
  bool writing_ = false;
};

// The document serialized when the edit generation had the value `generation`.
struct SerializedCache {
  uint64_t generation = 0;
  std::string bytes;
};

struct PureDoc {
  // Kept so that pages can be reverted from the original file with the same password.
  std::optional<std::string> password;
  BorrowCell<pdf::Document> doc;
  // 0 after opening; every changing operation adds 1 before it changes anything.
  uint64_t edit_generation = 0;
  BorrowCell<std::optional<SerializedCache>> serialized_cache;
  // What the render helper is handed when it differs from the serialized document: a copy whose
  // JBIG2 images are re-coded from the samples the pixel scrub reads. Empty bytes: the document
  // holds no JBIG2 image and is rendered as serialized.
  BorrowCell<std::optional<SerializedCache>> render_cache;
  // How many times the document has been serialized for the cache; lets a
  // caller see that repeated rasterizations of an unchanged document share one.
  uint64_t serializations = 0;
};

}  // namespace velmora::engine
