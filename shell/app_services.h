// Services the documents ask of the program itself: the single-instance probe and the
// texts of the program's version table.
#pragma once

#include <string>

// The single-instance lock's name; the hand-over channel of a second start is named after it too.
inline constexpr char16_t kInstanceMutexName[] = u"QuillmoorExcelRestorix_rUn_fLag-2019_11_11-1710";

// 1 when another instance of this user runs (or an earlier probe of this process holds the lock), else 0.
int SciterCallC();

// The FileVersion text of the first translation that has one, else "".
std::u16string GetAppVersion();

// The text a query pattern such as u"\\StringFileInfo\\%04x%04x\\FileDescription" finds, else "".
std::u16string GetAppIofo(const std::u16string& pattern);
