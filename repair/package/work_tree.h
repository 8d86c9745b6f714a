// Walks over folders on disk around a repair. Folder texts end with "/" (one is added when
// missing; an empty text walks nothing). No walk follows a symbolic link, nor starts on one.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// Removes everything inside folder, sub-folders included, and leaves the folder itself. Entries
// whose attribute word is not exactly a plain folder (16 or 8208) are deleted as files, so a hidden
// or read-only folder, a read-only file and the folders that hold them stay.
void DeleteFolderContents(std::u16string folder);

// Deletes the files with the archive bit directly inside folder whose names `selected` accepts
// (every name when it is empty); sub-folders stay and are never entered.
void DeleteArchivedFiles(std::u16string folder,
                         const std::function<bool(const std::u16string& name)>& selected = {});

// Walks `folder` depth first: `visit` is given each entry's path relative to it ('/' between
// names) and its attribute word, and answers whether a folder is to be entered.
void WalkFolder(std::u16string folder, const std::function<bool(const std::u16string& relative, uint32_t attributes)>& visit);

// The regular files below the working folder `folder`, as package part names. Every real folder
// is entered; links are not followed (the working folder is ours, anything that points out of it
// is not part of the package).
std::set<std::string> ListPartFiles(const std::u16string& folder);
// The same files one by one, as paths relative to `folder`, without a list of them all.
void VisitPartFiles(const std::u16string& folder, const std::function<void(const std::u16string& relative)>& visit);

// True when the attribute word marks a folder that the walks enter.
bool IsWalkableFolder(uint32_t attributes);
