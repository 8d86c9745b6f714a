// The Office Open XML family by extension.
#include "repair/package/package_kind.h"

#include <array>
#include <string>

namespace {

// Maps a file name to its row in a fixed table of Office extensions. Both FindPackageExtension
// overloads go through the one template Find, which cuts the name after its last dot, folds it to
// lower case and compares it with each row. The result points into this constant table, so it
// stays valid for the whole run and is not the caller's to free. Keep new rows in lower case and
// four letters long, or Find cannot match them, and raise the array's size with them.
constexpr std::array<PackageExtension, 15> kFamily = {{
    {"xlsx", PackageKind::Workbook},
    {"xlsm", PackageKind::Workbook, "application/vnd.ms-excel.sheet.macroEnabled.main+xml"},
    {"xltx", PackageKind::Workbook, "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml"},
    {"xltm", PackageKind::Workbook, "application/vnd.ms-excel.template.macroEnabled.main+xml"},
    {"xlam", PackageKind::Workbook, "application/vnd.ms-excel.addin.macroEnabled.main+xml"},
    {"docx", PackageKind::Document},
    {"docm", PackageKind::Document, "application/vnd.ms-word.document.macroEnabled.main+xml"},
    {"dotx", PackageKind::Document, "application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml"},
    {"dotm", PackageKind::Document, "application/vnd.ms-word.template.macroEnabledTemplate.main+xml"},
    {"pptx", PackageKind::Presentation},
    {"pptm", PackageKind::Presentation, "application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml"},
    {"potx", PackageKind::Presentation, "application/vnd.openxmlformats-officedocument.presentationml.template.main+xml"},
    {"potm", PackageKind::Presentation, "application/vnd.ms-powerpoint.template.macroEnabled.main+xml"},
    {"ppsx", PackageKind::Presentation, "application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml"},
    {"ppsm", PackageKind::Presentation, "application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml"},
}};

// One body serves byte and UTF-16 names. For "Book.Xlsx" the dot is at 4, the tail is "Xlsx" and
// the search runs on "xlsx". A name that ends in its dot leaves an empty tail, which the length
// check refuses.
template <typename Char>
const PackageExtension* Find(std::basic_string_view<Char> name) {
  const size_t dot = name.find_last_of(Char('.'));
  if (dot == std::basic_string_view<Char>::npos) return nullptr;
  const std::basic_string_view<Char> tail = name.substr(dot + 1);
  // Every member is four ASCII letters: anything else (a separator, a space, a wide letter)
  // cannot match, so folding ASCII alone is exact.
  if (tail.size() != 4) return nullptr;
  std::string lower(4, ' ');
  for (size_t i = 0; i < 4; ++i) {
    const Char c = tail[i];
    // Narrowing to char loses nothing, because the range test has already limited c to ASCII
    // letters. In "a.b/cd" the tail "b/cd" has four characters, but the slash ends the search with
    // nullptr.
    if (c >= Char('A') && c <= Char('Z')) lower[i] = static_cast<char>(c - Char('A') + 'a');
    else if (c >= Char('a') && c <= Char('z')) lower[i] = static_cast<char>(c);
    else return nullptr;
  }
  for (const PackageExtension& member : kFamily)
    if (member.extension == lower) return &member;
  return nullptr;
}

}  // namespace

const PackageExtension* FindPackageExtension(std::string_view name) { return Find(name); }
const PackageExtension* FindPackageExtension(std::u16string_view name) { return Find(name); }

const char* PackageKindText(PackageKind kind) {
  switch (kind) {
    case PackageKind::Workbook: return "an Excel workbook";
    case PackageKind::Document: return "a Word document";
    case PackageKind::Presentation: return "a PowerPoint presentation";
  }
  // Reached only by a value outside the enum, so the caller gets usable text rather than a null
  // pointer.
  return "an Office package";
}
