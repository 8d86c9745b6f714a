// The single-instance probe and the version texts that the documents ask for.
#include "app_services.h"

#include "port/mutex.h"
#include "port/version.h"
#include "res/version/version_table.h"

int SciterCallC() {
  // A probe that could not take the lock reports no other instance, as a failed creation does.
  return port::CreateNamedMutex(kInstanceMutexName) == port::MutexProbe::AlreadyExists ? 1 : 0;
}

std::u16string GetAppVersion() {
  return port::QueryVersionPattern(ProgramVersionResource(), u"\\StringFileInfo\\%04x%04x\\FileVersion");
}

std::u16string GetAppIofo(const std::u16string& pattern) {
  return port::QueryVersionPattern(ProgramVersionResource(), pattern);
}
