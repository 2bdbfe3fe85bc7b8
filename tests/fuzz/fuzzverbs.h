// Shared step of the verb-frame fuzz targets: the input becomes one frame exactly as the frame
// reader leaves it (its length field names the input's size, at most one frame), in a buffer
// of exactly that size, so that any read past the frame is caught by the address checker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "verbs/verbframe.h"

inline bool frameFromInput(const uint8_t* data, size_t size, std::vector<unsigned char>* frame) {
    if (size < verbs::kHeadSize || size > verbs::kMaxFrame) return false;
    frame->assign(data, data + size);
    (*frame)[0] = static_cast<unsigned char>(size >> 8);
    (*frame)[1] = static_cast<unsigned char>(size & 0xff);
    return true;
}
