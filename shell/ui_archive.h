// The document archive that the build packs from ui/ and links into the program (ui/CMakeLists.txt).
#pragma once

#include <cstdint>

extern "C" {
extern const uint8_t sheetmend_ui_archive[];
extern const uint8_t sheetmend_ui_archive_end[];
}
