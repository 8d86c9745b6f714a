// What the Windows engine does for the documents besides windows: folders, paths, the file chooser,
// launching with the default program.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <windows.h>

namespace engine::win {

std::string DocumentsFolder();  // with a trailing "\"
std::string DataFolderBase();   // the roaming application data folder, with a trailing "\"
std::string PathToUrl(const std::string& path);  // file:///C:/... ; "" when not a path
std::string UrlToPath(const std::string& url);   // "" when not a file address
bool FileExists(const std::string& path);        // a file, not a folder
bool Launch(const std::string& target);          // a path or an address, with the default program

// The native chooser, modal to `owner`: a file:/// address, or "" when cancelled. Options as the
// view script's selectFile gives them: mode ("save" or open), caption, filter, extension, path.
std::string ChooseFile(HWND owner, const nlohmann::json& options);

}  // namespace engine::win
