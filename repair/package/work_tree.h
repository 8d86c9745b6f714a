// Walks over folders on disk around a repair. Folder texts end with "/" (one is added when
// missing; an empty text walks nothing). No walk follows a symbolic link, nor starts on one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Removes everything inside folder, sub-folders included, and leaves the folder itself. Entries
// whose attribute word is not exactly a plain folder (16 or 8208) are deleted as files, so a hidden
// or read-only folder, a read-only file and the folders that hold them stay.
void DeleteFolderContents(std::u16string folder);

// Deletes the files with the archive bit directly inside folder whose names `selected` accepts
// (every name when it is empty); sub-folders stay and are never entered.
void DeleteArchivedFiles(std::u16string folder,
                         const std::function<bool(const std::u16string& name)>& selected = {});

// True when the attribute word marks a folder that the walks enter.
bool IsWalkableFolder(uint32_t attributes);
