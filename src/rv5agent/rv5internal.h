// RV5 agent process: small helpers shared by the layer's operations (not for other modules).
#pragma once

#include <cstdint>
#include <cstring>

#include "rv5.h"

namespace rv5agent {

// True for a null or empty text.
inline bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A constant text handed to a "char*" field of a library record; the library does not write it.
inline char* libraryText(const char* text) { return const_cast<char*>(text); }

// Fills what backup and restore records share: the storage media (sessions as the location
// count, the storage server as the location type), the user and password, the vendor options
// (none and 0 when empty), the buffers and the parallelism.
template <typename Param>
void fillTransfer(Param* param, char* user, char* password, char* vendorOptions, uint32_t sessions, uint32_t buffers,
                  uint32_t bufferSize, uint32_t parallelism) {
    param->media.locationCount = sessions;
    param->media.locationType = RV5_MEDIA_STORAGE;
    param->user = user;
    param->password = password;
    if (!isEmpty(vendorOptions)) {
        param->vendorOptions = vendorOptions;
        param->vendorOptionsLength = static_cast<uint32_t>(strlen(vendorOptions));
    }
    param->buffers = buffers;
    param->bufferSize = bufferSize;
    param->parallelism = parallelism;
}

}  // namespace rv5agent
