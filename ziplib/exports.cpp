// The library's exported C interface.
#include "ziplib/cratekit.h"

#include <new>
#include <string>

#include "limits/run_control.h"
#include "port/text.h"
#include "ziplib/entry_record.h"
#include "ziplib/lexical_watch.h"
#include "ziplib/zip_extractor.h"
#include "ziplib/zip_packer.h"

extern "C" bool decompress(const char16_t* packagePath, const char16_t* outputFolder) {
  if (!packagePath || !outputFolder) return false;
  try {
    // Every XML part is checked lexically as it is written: a verified part then needs no
    // second read before it is trusted.
    cratekit::CZipExtractor extractor(packagePath, outputFolder, cratekit::LexicalWatcher());
    return extractor.Run();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" bool icompress(const char* targetPath) {
  try {
    return cratekit::PackRecordedEntries(targetPath);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" size_t crate_last_findings(const CrateFinding** findings) { return cratekit::PublishedFindings(findings); }

extern "C" bool crate_record_entry(const char16_t* name) {
  if (!name || cratekit::g_lastOutputFolder.empty()) return false;
  try {
    const std::u16string wide(name);
    if (cratekit::IsUnsafeEntryName(port::ToUtf8(wide)) || cratekit::IsRecorded(wide)) return false;
    cratekit::RecordPair(cratekit::g_lastOutputFolder, wide);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

extern "C" void crate_set_run_control(const CrateRunControl* control) { cratekit::SetThisThreadsControl(control); }
