// The program's version table: one string table (Chinese (PRC), Unicode) and its translation.
#include "version_table.h"

#include "port/module_version.h"

namespace {

constexpr port::VersionString kStrings[] = {
    {u"CompanyName", u"Quillmoor"},
    {u"FileDescription", u"Quillmoor Excel Restorix"},
    {u"FileVersion", u"3.0.2.2"},
    {u"InternalName", u"Quillmoor Excel Restorix"},
    {u"LegalCopyright", u"Copyright (C) 2019-2024 Quillmoor. All rights reserved."},
    {u"OriginalFilename", u"sheetmend.exe"},
    {u"ProductName", u"Quillmoor Excel Restorix"},
    {u"ProductVersion", u"20.4.24.1"},
};

// The language and code page pair must stay equal to the one in kTranslations, since a query path
// names its table by that pair, here 080404b0.
constexpr port::VersionStringTable kTables[] = {
    {0x0804, 0x04B0, kStrings, sizeof kStrings / sizeof kStrings[0]},
};

constexpr port::VersionTranslation kTranslations[] = {{0x0804, 0x04B0}};

// Both lengths are written by hand and must grow with their arrays.
constexpr port::VersionResource kResource = {kTables, 1, kTranslations, 1};

}  // namespace

const port::VersionResource& BuiltInVersionResource() { return kResource; }

const port::VersionResource& ProgramVersionResource() {
  // The choice is for the whole table; texts missing from the file's resource are not filled in
  // from kResource.
  const port::VersionResource* fromFile = port::ProgramFileVersionResource();
  return fromFile != nullptr ? *fromFile : kResource;
}
