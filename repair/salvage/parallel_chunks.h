// Passes over a large part on several cores: the part is cut into pieces where a unit's start
// tag begins, each piece is worked on by itself, and the results are taken up in order. A
// piece's result is only used when the piece turns out to begin where a pass over the whole
// part would have been at that moment; the caller checks that and does the rest in one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "port/file_io.h"

namespace salvage {

// Where the pieces of the first `end` bytes of `file` begin: 0, then the first "<" + `tag`
// followed by a space, '>' or '/' at or after every multiple of `piece` (looked for in the next
// 64 KiB; none there, no cut there). Only a guess at markup: a cut may fall inside a
// comment, a CDATA section or an attribute value, which the caller's check catches.
std::vector<uint64_t> PieceStarts(port::FileHandle file, uint64_t end, std::string_view tag, size_t piece);
// The same over bytes in memory (a mapped part): only a little at each multiple is looked at.
std::vector<uint64_t> PieceStarts(std::string_view data, std::string_view tag, size_t piece);

// Offset of the first "<" + `tag` followed by a space, '>' or '/' in `text`; npos when none.
size_t FirstTagStart(std::string_view text, std::string_view tag);

// How many threads a pass over `pieces` pieces gets (at least 1).
unsigned PassThreads(size_t pieces);

// Runs `work(i)` for every i below `count` on PassThreads(count) threads and hands each result to
// `take(i, result)` on the calling thread, in order of i. At most `ahead` results wait to be
// taken at any time, so memory stays bounded whatever `count` is. When `take` answers false no
// further result is taken and no new work starts.
template <class Result>
void InOrder(size_t count, size_t ahead, const std::function<Result(size_t)>& work,
             const std::function<bool(size_t, Result&)>& take);

namespace detail {
// The pool under InOrder, on type-erased results.
void RunInOrder(size_t count, size_t ahead, const std::function<std::shared_ptr<void>(size_t)>& work,
                const std::function<bool(size_t, void*)>& take);
}  // namespace detail

template <class Result>
void InOrder(size_t count, size_t ahead, const std::function<Result(size_t)>& work,
             const std::function<bool(size_t, Result&)>& take) {
  detail::RunInOrder(
      count, ahead, [&](size_t i) { return std::shared_ptr<void>(std::make_shared<Result>(work(i))); },
      [&](size_t i, void* result) { return take(i, *static_cast<Result*>(result)); });
}

}  // namespace salvage
