// The work every search of one repair may do, together: the search for a flipped bit (weighed
// from one decoding, or tried bit by bit), the search for a place to resume after damage, and
// the mending of a producer's lexical mistakes. Each has bounds of its own per part; this one
// holds for the whole package, so that many parts, each within its bounds, cannot add up to
// minutes. It grows with the input: what a package may cost is proportional to its size, plus
// enough for one small damaged part to get every search it would get alone.
//
// A unit is about a nanosecond of one core's work: a byte of data read or made by a trial
// decoding, a byte a mend scans; a search whose steps cost more charges more units per step.
// The budget is a value: the extraction makes one from the package's size and hands it to each
// search by reference; what it spent travels on with the findings, and the repair's later steps
// draw on what is left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace limits {

class SearchBudget {
 public:
  static constexpr uint64_t kBaseUnits = uint64_t{1} << 30;
  static constexpr uint64_t kUnitsPerInputByte = 1024;

  // The budget of a package of `inputBytes` bytes.
  static SearchBudget ForInput(uint64_t inputBytes) {
    const uint64_t perByte = inputBytes > (kUnlimited - kBaseUnits) / kUnitsPerInputByte ? kUnlimited - kBaseUnits : inputBytes * kUnitsPerInputByte;
    return SearchBudget(kBaseUnits + perByte);
  }
  // No bound at all: for callers that bound the work themselves (a single stream in a test).
  static SearchBudget Unlimited() { return SearchBudget(kUnlimited); }

  explicit SearchBudget(uint64_t units) : m_left(units) {}

  uint64_t Left() const { return m_left; }
  bool Exhausted() const { return m_left == 0; }
  uint64_t Spent() const { return m_spent; }
  // Whether `units` more can be spent (all of them: a search that needs that much to finish).
  bool Allows(uint64_t units) const { return m_left >= units; }
  // Counts work done. A step is charged after it is done, so the last may overdraw: the budget
  // then stands at zero.
  void Spend(uint64_t units) {
    m_spent = m_spent > kUnlimited - units ? kUnlimited : m_spent + units;
    if (m_left == kUnlimited) return;
    m_left -= std::min(m_left, units);
  }

 private:
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();
  uint64_t m_left;
  uint64_t m_spent = 0;
};

}  // namespace limits
