// Stand-in relational store: the backup image's byte stream (little-endian), shared by backup
// and restore. The image is never staged on disk: the backup writes it piece by piece into its
// session objects and the restore reads it back across them.
//
//   header  "RV5IMG01", u8 kind (1 whole database, 2 table spaces), u8 online, u16 0,
//           timestamp[14], name[8] blank-padded, u32 chain, u32 first log, u32 space count,
//           text 822, text 824, then per space: u32 id, u32 flags, text name, text class,
//           u32 container count, per container u32 type and text path
//   items   'M' u32 space, text relative name, u64 size, the member's bytes
//           'L' u32 sequence, u64 size, the log file's bytes
//           'E' u64 end LSN
//   trailer u64 XXH64 of every byte before it
// A text is a u16 length and its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rv5disk.h"

namespace rv5c {

constexpr char kImageMagic[] = "RV5IMG01";
constexpr size_t kImageFixedHeader = 46;

struct ImageHeader {
    uint8_t kind = 1, online = 0;
    std::string timestamp, name;
    uint32_t chain = 0, firstLog = 0;
    std::string logmode, logopts;
    std::vector<rv5d::Space> spaces;  // id, name, flags, class and containers
};

std::string encodeImageHeader(const ImageHeader& header);
void appendText(std::string* out, const std::string& text);
void appendLe(std::string* out, uint64_t value, int bytes);

}  // namespace rv5c
