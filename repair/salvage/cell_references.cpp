// Worksheet cells are found by their markup alone: a cell holds no nested cell, so a shared-string
// cell's value lies between its start tag and the first end tag of its name.
#include "repair/salvage/cell_references.h"

#include "port/file_io.h"
#include "port/text.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "repair/salvage/parallel_chunks.h"
#include "xml/markup.h"
#include "xml/names.h"

namespace salvage {
namespace {

bool NotBelow(std::string_view value, uint64_t limit) {
  uint64_t n = 0;
  if (value.empty() || value.size() > 19) return true;
  for (char c : value) {
    if (c < '0' || c > '9') return true;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n >= limit;
}

using xml::LocalName;
using xml::TagAttribute;

}  // namespace

CellReferenceFilter::CellReferenceFilter(uint64_t sharedStrings, uint64_t cellFormats, bool write)
    : m_sharedStrings(sharedStrings), m_cellFormats(cellFormats), m_write(write) {}

size_t CellReferenceFilter::Feed(std::string_view xml, bool last) {
  std::vector<TagAttribute> attributes;
  std::vector<const TagAttribute*> removed;
  size_t pos = 0;
  while (pos < xml.size()) {
    size_t lt = xml.find('<', pos);
    if (lt == std::string_view::npos) {
      if (m_write) m_out.append(xml.substr(pos));
      return xml.size();
    }
    if (m_write) m_out.append(xml.substr(pos, lt - pos));
    pos = lt;
    const xml::MarkupExtent extent = xml::FindMarkupEnd(xml, lt);
    if (extent.kind == xml::MarkupExtent::Broken) {
      // No tag: its bytes pass unchanged, and reading goes on at the '<' that broke it.
      m_broken = true;
      if (m_write) m_out.append(xml.substr(lt, extent.end - lt));
      pos = extent.end;
      continue;
    }
    const size_t end = extent.end;
    if (extent.kind == xml::MarkupExtent::Open) {
      if (!last) return pos;
      m_broken = true;
      if (m_write) m_out.append(xml.substr(pos));
      return xml.size();
    }
    std::string_view tag = xml.substr(lt, end - lt);
    if (tag.size() < 3 || tag[1] == '/' || tag[1] == '?' || tag[1] == '!') {
      if (m_write) m_out.append(tag);
      pos = end;
      continue;
    }
    const std::string_view qname = xml::TagName(tag);
    std::string_view local = LocalName(qname);
    const char* styleName = local == "c" || local == "row" ? "s" : local == "col" ? "style" : nullptr;
    if (!styleName) {
      if (m_write) m_out.append(tag);
      pos = end;
      continue;
    }
    attributes.clear();
    xml::AttributeReader reader(tag);
    while (std::optional<TagAttribute> a = reader.Next()) attributes.push_back(*a);
    removed.clear();
    bool sharedString = false;
    uint64_t formatsDropped = 0;
    for (const TagAttribute& a : attributes) {
      if (a.name == styleName && NotBelow(a.value, m_cellFormats)) {
        removed.push_back(&a);
        ++formatsDropped;
      }
      if (local == "c" && a.name == "t" && a.value == "s") sharedString = true;
    }
    if (!removed.empty() && local == "row")
      for (const TagAttribute& a : attributes)
        if (a.name == "customFormat") removed.push_back(&a);
    const bool selfClosing = tag[tag.size() - 2] == '/';
    std::string_view content, closing;
    size_t next = end;
    bool valueDropped = false;
    uint64_t validReference = 0;
    std::string_view before, after;  // content around a dropped value
    if (sharedString && !selfClosing) {
      std::string closeTag = "</" + std::string(qname) + ">";
      size_t close = xml.find(closeTag, end);
      if (close == std::string_view::npos) {
        if (!last) return pos;  // the cell's content comes with the next piece
        m_broken = true;
        if (m_write) m_out.append(xml.substr(pos));
        return xml.size();
      }
      content = xml.substr(end, close - end);
      closing = xml.substr(close, closeTag.size());
      next = close + closeTag.size();
      std::string prefix(qname.substr(0, qname.size() - local.size()));
      std::string open = "<" + prefix + "v>", shut = "</" + prefix + "v>";
      size_t v = content.find(open), vEnd = content.find(shut);
      if (v != std::string_view::npos && vEnd != std::string_view::npos && vEnd > v) {
        std::string_view index = content.substr(v + open.size(), vEnd - v - open.size());
        if (NotBelow(index, m_sharedStrings)) {
          before = content.substr(0, v);
          after = content.substr(vEnd + shut.size());
          for (const TagAttribute& a : attributes)
            if (a.name == "t") removed.push_back(&a);
          valueDropped = true;
        } else {
          validReference = 1;
        }
      }
    }
    m_fix.formatsDropped += formatsDropped;
    m_fix.valuesDropped += valueDropped ? 1 : 0;
    m_fix.sharedStringRefs += validReference;
    if (!removed.empty()) m_changed = true;
    if (m_write) {
      if (removed.empty()) {
        m_out.append(tag);
      } else {
        size_t at = 0;
        std::sort(removed.begin(), removed.end(), [](auto* a, auto* b) { return a->begin < b->begin; });
        for (const TagAttribute* a : removed) {
          m_out.append(tag.substr(at, a->begin - at));
          at = a->end;
        }
        m_out.append(tag.substr(at));
      }
      if (valueDropped) {
        m_out.append(before);
        m_out.append(after);
      } else {
        m_out.append(content);
      }
      m_out.append(closing);
    }
    pos = next;
  }
  return pos;
}

namespace {

constexpr size_t kPiece = 256u << 10;
// Pieces of a sheet rewritten on several cores: large enough that a thread's start and the
// hand-over cost little, small enough that the pieces in flight stay a few MiB.
constexpr size_t kParallelPiece = 256u << 10;

// Only asks whether anything dangles, stopping at the first reference that does.
bool ScanForDangling(const std::string& path, uint64_t sharedStrings, uint64_t cellFormats, CellFix* counts, bool* changed,
                     const PendingCut* cut) {
  FILE* in = port::OpenStdioFile(port::WidePath(path), "rb");
  if (!in) return false;
  CellReferenceFilter filter(sharedStrings, cellFormats, false);
  std::string window;
  bool ok = true;
  uint64_t left = cut ? cut->keep : UINT64_MAX;
  bool tailAdded = !cut;
  for (;;) {
    const size_t kept = window.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, left));
    window.resize(kept + want);
    const size_t got = want ? std::fread(window.data() + kept, 1, want, in) : 0;
    window.resize(kept + got);
    left -= got;
    if (std::ferror(in) || (cut && got < want)) ok = false;
    bool last = got == 0;
    if (last && !tailAdded) {
      window += cut->tail;
      tailAdded = true;
    }
    const size_t used = filter.Feed(window, last || !ok);
    window.erase(0, used);
    if (filter.Changed() || last || !ok) break;
  }
  std::fclose(in);
  if (counts) *counts = filter.Counts();
  if (changed) *changed = filter.Changed();
  return ok && !filter.Broken();
}

// One piece of the sheet filtered by itself.
struct PieceFix {
  std::string input;
  std::string output;
  size_t used = 0;
  bool readFailed = false;
  CellFix counts;
  bool changed = false;
  bool broken = false;
};

void Add(CellFix& sum, const CellFix& more) {
  sum.sharedStringRefs += more.sharedStringRefs;
  sum.valuesDropped += more.valuesDropped;
  sum.formatsDropped += more.formatsDropped;
}

// The rewrite, piece by piece on several cores. The filter's state between two pieces is only
// where it stands, so a piece that starts where the piece before it was consumed to the end
// gives what one pass over the whole sheet gives there; a piece that does not (a cut inside a
// cell's content, a comment or a tag) is done again on this thread after what was left over.
bool RewriteInPieces(const std::string& path, const std::string& outPath, uint64_t sharedStrings, uint64_t cellFormats,
                     CellFix* counts, bool* changed, const PendingCut* cut) {
  uint64_t size = 0;
  const port::FileHandle in = port::OpenFileForReading(port::WidePath(path), &size);
  if (in == port::kNoFile) return false;
  if (cut && cut->keep > size) {
    port::CloseFile(in);
    return false;
  }
  if (cut) size = cut->keep;
  FILE* out = port::OpenStdioFile(port::WidePath(outPath), "wb");
  if (!out) {
    port::CloseFile(in);
    return false;
  }
  const std::vector<uint64_t> starts = PieceStarts(in, size, "row", kParallelPiece);
  const size_t pieces = starts.size();
  auto endOf = [&](size_t i) { return i + 1 < pieces ? starts[i + 1] : size; };
  CellFix total;
  bool anyChange = false, broken = false, ok = true;
  std::string carry;  // what the piece before left unconsumed
  CellReferenceFilter serial(sharedStrings, cellFormats, true);
  // A piece's text: its bytes of the file, and after the last one the cut's tail.
  auto read = [&](size_t i, std::string& text) {
    const size_t length = static_cast<size_t>(endOf(i) - starts[i]);
    const std::string_view tail = cut && i + 1 == pieces ? std::string_view(cut->tail) : std::string_view();
    text.resize(length + tail.size());
    std::copy(tail.begin(), tail.end(), text.begin() + static_cast<std::ptrdiff_t>(length));
    return port::ReadFileAt(in, starts[i], text.data(), length) == length;
  };
  auto write = [&](const std::string& text) {
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) ok = false;
  };
  InOrder<PieceFix>(
      pieces, PassThreads(pieces) + 2,
      [&](size_t i) {
        PieceFix piece;
        piece.readFailed = !read(i, piece.input);
        if (piece.readFailed) return piece;
        CellReferenceFilter filter(sharedStrings, cellFormats, true);
        // Dropping references only shortens the text: one allocation holds the output.
        filter.Output().reserve(piece.input.size());
        piece.used = filter.Feed(piece.input, i + 1 == pieces);
        piece.output = std::move(filter.Output());
        piece.counts = filter.Counts();
        piece.changed = filter.Changed();
        piece.broken = filter.Broken();
        // Its input is only needed again when what follows must be done on the calling thread.
        if (piece.used == piece.input.size()) std::string().swap(piece.input);
        return piece;
      },
      [&](size_t i, PieceFix& piece) {
        if (piece.readFailed) return ok = false;
        const bool last = i + 1 == pieces;
        if (carry.empty() && (piece.input.empty() || last)) {
          write(piece.output);
          Add(total, piece.counts);
          anyChange = anyChange || piece.changed;
          broken = broken || piece.broken;
          return ok;
        }
        // Consumed to its end by the worker, but not usable: it did not start where the pass stands.
        if (piece.input.empty() && !read(i, piece.input)) return ok = false;
        carry += piece.input;
        const size_t used = serial.Feed(carry, last);
        carry.erase(0, used);
        write(serial.Output());
        serial.Output().clear();
        return ok;
      });
  Add(total, serial.Counts());
  anyChange = anyChange || serial.Changed();
  broken = broken || serial.Broken();
  port::CloseFile(in);
  if (std::fclose(out) != 0) ok = false;
  if (counts) *counts = total;
  if (changed) *changed = anyChange;
  return ok && !broken;
}

}  // namespace

bool FixWorksheetReferencesFile(const std::string& path, uint64_t sharedStrings, uint64_t cellFormats,
                                const std::string& outPath, CellFix* counts, bool* changed, const PendingCut* cut) {
  if (outPath.empty()) return ScanForDangling(path, sharedStrings, cellFormats, counts, changed, cut);
  return RewriteInPieces(path, outPath, sharedStrings, cellFormats, counts, changed, cut);
}

}  // namespace salvage
