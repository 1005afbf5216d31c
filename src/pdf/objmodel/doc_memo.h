// Uses of a per-document memo: while a use lives on a thread, a read of its
// document on that thread may answer from the memo instead of the document.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "pdf/objmodel/document.h"

namespace velmora::pdf {

// While a DocMemoUse<Memo> for `doc` lives on this thread, newest(doc) gives
// its memo, and the reader that owns Memo answers from it. The owner promises
// that `doc` does not change while a use of it lives (a read access that no
// edit can open beside), and keeps `memo` alive longer than the use. Uses of
// one document may overlap and end in any order: the newest use still alive
// answers, from its own memo. Each thread has its own uses, and each kind of
// memo its own list.
template <class Memo>
class DocMemoUse {
 public:
  DocMemoUse(const Document& doc, Memo& memo) : doc_(&doc), memo_(&memo) {
    uses().push_back({doc_, memo_});
  }
  DocMemoUse(DocMemoUse&& other) noexcept
      : doc_(std::exchange(other.doc_, nullptr)), memo_(std::exchange(other.memo_, nullptr)) {}
  DocMemoUse(const DocMemoUse&) = delete;
  DocMemoUse& operator=(const DocMemoUse&) = delete;
  DocMemoUse& operator=(DocMemoUse&&) = delete;
  ~DocMemoUse() {
    if (doc_ == nullptr) return;
    std::vector<Entry>& live = uses();
    // Entries naming the same document and memo are alike, so the newest of them goes.
    for (size_t i = live.size(); i-- > 0;) {
      if (live[i].doc == doc_ && live[i].memo == memo_) {
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
  }

  // The memo of the newest use of `doc` alive on this thread, or null when none is.
  [[nodiscard]] static Memo* newest(const Document& doc) {
    const std::vector<Entry>& live = uses();
    for (size_t i = live.size(); i-- > 0;) {
      if (live[i].doc == &doc) return live[i].memo;
    }
    return nullptr;
  }

 private:
  // One entry per use alive on this thread, oldest first. A use's entry goes
  // when the use ends, so an entry never names a memo that has gone.
  struct Entry {
    const Document* doc;
    Memo* memo;
  };
  static std::vector<Entry>& uses() {
    thread_local std::vector<Entry> live;
    return live;
  }

  const Document* doc_;
  Memo* memo_;
};

}  // namespace velmora::pdf
