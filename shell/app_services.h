// Services the documents ask of the program itself: the single-instance probe and the
// texts of the program's version table.
#pragma once

#include <string>

// 1 when another instance of this user runs (or an earlier probe of this process holds the lock), else 0.
int SciterCallC();

// The FileVersion text of the first translation that has one, else "".
std::u16string GetAppVersion();

// The text a query pattern such as u"\\StringFileInfo\\%04x%04x\\FileDescription" finds, else "".
std::u16string GetAppIofo(const std::u16string& pattern);
