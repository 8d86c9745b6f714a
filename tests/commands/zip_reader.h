// Strict reading of a written package with libzip, independent of our own extraction.
#pragma once

#include <zip.h>

#include <map>
#include <optional>
#include <string>

// Every file entry's content by name; nullopt when libzip refuses the archive or an entry.
inline std::optional<std::map<std::string, std::string>> ReadZipStrict(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) return std::nullopt;
  std::map<std::string, std::string> entries;
  bool ok = true;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count && ok; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0) { ok = false; break; }
    std::string name = st.name;
    if (!name.empty() && name.back() == '/') continue;
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    if (file == nullptr) { ok = false; break; }
    std::string data(st.size, '\0');
    zip_int64_t n = st.size == 0 ? 0 : zip_fread(file, data.data(), st.size);
    zip_fclose(file);
    ok = n == static_cast<zip_int64_t>(st.size);
    entries[name] = std::move(data);
  }
  zip_discard(archive);
  if (!ok) return std::nullopt;
  return entries;
}
