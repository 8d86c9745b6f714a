// The library's exported C interface, and the one record per calling thread that it keeps.
#include "ziplib/cratekit.h"

#include <new>
#include <string>

#include "limits/run_control.h"
#include "port/text.h"
#include "port/thread_exit.h"
#include "ziplib/entry_record.h"
#include "ziplib/lexical_watch.h"
#include "ziplib/zip_extractor.h"
#include "ziplib/zip_packer.h"

namespace {

// Before the record below exists on any thread (see port/thread_exit.h).
[[maybe_unused]] const bool g_threadExitOrdered = (port::OrderThreadExit(), true);

// The record of the calling thread's last decompress: what icompress packs, what
// crate_last_findings hands out, what crate_record_entry adds to. Only the functions below
// touch it; everything inside the library is handed the record it works on.
thread_local cratekit::EntryRecord t_record;

}  // namespace

extern "C" bool decompress(const char16_t* packagePath, const char16_t* outputFolder) {
  if (!packagePath || !outputFolder) return false;
  t_record = cratekit::EntryRecord();
  try {
    // Every XML part is checked lexically as it is written: a verified part then needs no
    // second read before it is trusted.
    cratekit::CZipExtractor extractor(packagePath, outputFolder, cratekit::LexicalWatcher());
    return extractor.Run(t_record);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" bool icompress(const char* targetPath) {
  // The findings were read after the extraction; packing holds libzip's record of every entry
  // until the archive is closed, and a package of a hundred thousand entries held both.
  t_record.DropFindings();
  try {
    return cratekit::PackEntries(t_record, targetPath);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" size_t crate_last_findings(const CrateFinding** findings) {
  const std::vector<CrateFinding>& all = t_record.Findings();
  if (findings) *findings = all.empty() ? nullptr : all.data();
  return all.size();
}

extern "C" bool crate_record_entry(const char16_t* name) {
  if (!name || t_record.Folder().empty()) return false;
  try {
    const std::u16string_view wide(name);
    if (cratekit::IsUnsafeEntryName(port::ToUtf8(wide)) || t_record.Has(wide)) return false;
    t_record.Add(wide, false);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" void crate_set_run_control(const CrateRunControl* control) { limits::SetThisThreadsControl(control); }
