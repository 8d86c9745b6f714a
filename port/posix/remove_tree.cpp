// Tree removal with nftw(3), depth first, links never followed.
#include "port/remove_tree.h"

#include <ftw.h>

#include <cstdio>

#include "port/text.h"

namespace port {
namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

}  // namespace

void RemoveTree(std::u16string_view folder) { nftw(NarrowPath(folder).c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace port
