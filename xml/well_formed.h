// Whether text is well-formed XML (namespaces included), by libxml2 with no network, no entity
// substitution and no document type: the last word on form, after the byte-level checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace xml {

// The parser's piece size: large pieces parse fastest; salvage's probes of many small candidates
// ask for smaller ones.
constexpr size_t kDefaultParseChunk = 256u << 10;

// True when the text `read` hands out (it fills a buffer and answers how much, 0 at the end)
// parses. On failure, `firstErrorAt` (if given) gets the offset where the parser first failed.
bool ParsesWithoutTree(const std::function<size_t(char*, size_t)>& read, uint64_t* firstErrorAt = nullptr,
                       size_t chunk = kDefaultParseChunk);

// The same test on a file, read as a stream: memory stays small however large the part is.
bool FileParses(const std::string& path, uint64_t* errorAt);
bool IsWellFormedXmlFile(const std::string& path);

// True when `data` parses (no network, no entity substitution).
bool IsWellFormedXml(std::string_view data);

// The same test on the text `pieces` make one after the other, without joining them.
bool IsWellFormedXmlPieces(const std::vector<std::string_view>& pieces, size_t chunk = kDefaultParseChunk);

}  // namespace xml
