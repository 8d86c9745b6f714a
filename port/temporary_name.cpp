// Random names: a generator per thread, seeded from the system's random source.
#include "port/temporary_name.h"

#include <random>

namespace port {

std::string TemporaryName(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::string name(prefix);
  for (size_t i = 0; i < kTemporaryLetters; ++i) name += kLetters[generator() % (sizeof kLetters - 1)];
  return name;
}

}  // namespace port
