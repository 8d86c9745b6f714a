// Which kind of Office package a file name stands for: the Office Open XML family by extension.
#pragma once

#include <string_view>

enum class PackageKind { Workbook, Document, Presentation };

struct PackageExtension {
  std::string_view extension;  // lower case, without the dot: "xlsm"
  PackageKind kind;
  // The main part's content type of a macro-enabled, template, add-in or slide-show member, which
  // Office insists on; empty for the plain member of its kind.
  std::string_view variantMainType = {};
};

// The family member whose extension ends `name` after its last dot, in any letter case: workbooks
// (.xlsx .xlsm .xltx .xltm .xlam), documents (.docx .docm .dotx .dotm) and presentations (.pptx
// .pptm .potx .potm .ppsx .ppsm). nullptr for anything else, a name without a dot included.
// Users and mail programs hand on names like "Budget.XLSX" or "report.Docx"; the letter case says
// nothing about the content.
const PackageExtension* FindPackageExtension(std::string_view name);
const PackageExtension* FindPackageExtension(std::u16string_view name);

// "an Excel workbook", "a Word document", "a PowerPoint presentation".
const char* PackageKindText(PackageKind kind);
