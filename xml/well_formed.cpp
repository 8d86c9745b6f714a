// Well-formedness by libxml2's push parser with a handler that builds nothing: namespaces
// included, no network, and a document type refused before any declaration is read.
#include "xml/well_formed.h"

#include <libxml/parser.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "port/file_io.h"
#include "port/text.h"
#include "xml/xml_tree.h"

namespace xml {

namespace {

struct ParseState {
  xmlParserCtxtPtr context = nullptr;
  bool failed = false;
  uint64_t firstErrorAt = UINT64_MAX;
};

void NoteParseError(void* state, xmlErrorPtr error) {
  auto* parse = static_cast<ParseState*>(state);
  if (!error || error->level < XML_ERR_ERROR) return;
  if (!parse->failed && parse->context) {
    const long consumed = xmlByteConsumed(parse->context);
    if (consumed >= 0) parse->firstErrorAt = static_cast<uint64_t>(consumed);
  }
  parse->failed = true;
}

// A document type is damage: no Office part carries one, and it is where entities that expand
// without bound are declared. The parse stops on its name, before any declaration is read.
void RefuseDocumentType(void* state, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* parse = static_cast<ParseState*>(state);
  if (!parse->failed && parse->context) {
    const long consumed = xmlByteConsumed(parse->context);
    if (consumed >= 0) parse->firstErrorAt = static_cast<uint64_t>(consumed);
  }
  parse->failed = true;
  if (parse->context) xmlStopParser(parse->context);
}

// The parser with a handler that builds nothing: well-formedness (namespaces included) is all
// it checks, several times faster than the reader, which makes and frees every node.
// `read` fills a buffer and answers how much it filled (0 at the end).
bool Parses(const std::function<size_t(char*, size_t)>& read, ParseState& state, size_t chunk) {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.serror = NoteParseError;
  handler.internalSubset = RefuseDocumentType;
  xmlParserCtxtPtr context = xmlCreatePushParserCtxt(&handler, &state, nullptr, 0, nullptr);
  if (!context) return false;
  state.context = context;
  xmlCtxtUseOptions(context, xml::kUntrustedXmlOptions);
  std::vector<char> buffer(chunk);
  bool any = false;
  for (;;) {
    const size_t got = read(buffer.data(), buffer.size());
    any = any || got > 0;
    xmlParseChunk(context, buffer.data(), static_cast<int>(got), got == 0 ? 1 : 0);
    if (got == 0 || state.failed) break;
  }
  const bool ok = any && !state.failed && context->wellFormed && context->nsWellFormed;
  if (!ok && state.firstErrorAt == UINT64_MAX) {
    const long consumed = xmlByteConsumed(context);
    if (consumed >= 0) state.firstErrorAt = static_cast<uint64_t>(consumed);
  }
  state.context = nullptr;
  xmlFreeParserCtxt(context);
  return ok;
}

}  // namespace

bool ParsesWithoutTree(const std::function<size_t(char*, size_t)>& read, uint64_t* firstErrorAt, size_t chunk) {
  ParseState state;
  const bool ok = Parses(read, state, chunk);
  if (firstErrorAt && !ok) *firstErrorAt = state.firstErrorAt;
  return ok;
}

bool FileParses(const std::string& path, uint64_t* errorAt) {
  FILE* in = port::OpenStdioFile(port::WidePath(path), "rb");
  if (!in) return false;
  ParseState state;
  bool readFailed = false;
  const bool ok = Parses(
      [&](char* data, size_t size) {
        const size_t got = std::fread(data, 1, size, in);
        if (got == 0 && std::ferror(in)) readFailed = true;
        return got;
      },
      state, kDefaultParseChunk);
  std::fclose(in);
  if (errorAt && !ok) *errorAt = state.firstErrorAt;
  return ok && !readFailed;
}

bool IsWellFormedXml(std::string_view data) {
  if (data.empty() || data.size() > static_cast<size_t>(INT_MAX)) return false;
  size_t at = 0;
  return ParsesWithoutTree(
      [&](char* out, size_t size) {
        const size_t n = std::min(size, data.size() - at);
        std::copy_n(data.data() + at, n, out);
        at += n;
        return n;
      });
}

bool IsWellFormedXmlPieces(const std::vector<std::string_view>& pieces, size_t chunk) {
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  if (total == 0 || total > static_cast<size_t>(INT_MAX)) return false;
  size_t piece = 0, at = 0;
  return ParsesWithoutTree(
      [&](char* out, size_t size) {
        size_t filled = 0;
        while (filled < size && piece < pieces.size()) {
          const size_t n = std::min(size - filled, pieces[piece].size() - at);
          std::copy_n(pieces[piece].data() + at, n, out + filled);
          filled += n;
          at += n;
          if (at == pieces[piece].size()) {
            ++piece;
            at = 0;
          }
        }
        return filled;
      },
      nullptr, chunk);
}

bool IsWellFormedXmlFile(const std::string& path) { return FileParses(path, nullptr); }

}  // namespace xml
