// Placeholder until the real commands land; replaced by commands.cpp.
#include "commands.h"

int WordRecovery(const std::u16string&) { return 0; }
int SaveFilePath(const std::u16string&) { return 0; }
int CopyRepairFile(const std::u16string&, const std::u16string&) { return 0; }
int CreateFolderDir(const std::u16string&) { return 0; }
void Close(const std::optional<std::u16string>&) {}
