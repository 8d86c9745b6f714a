// Placeholder until the real services land; replaced by app_services.cpp.
#include "app_services.h"

int SciterCallC() { return 0; }
std::u16string GetAppVersion() { return u""; }
std::u16string GetAppIofo(const std::u16string&) { return u""; }
