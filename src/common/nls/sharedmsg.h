// Message catalog: the numbers of the catalog messages that more than one program or folder
// prints (the command-line client, the set-up utility, the console helpers), the catalog's
// file name, and the banner both programs start with. Each program's own messages are named
// in its own header (client/clientmsg.h, setup/setupmsg.h).
#pragma once

#include "common/nls/nlsout.h"

// The catalog's file name, in the language folder under the program's folder.
constexpr const char* kCatalogFileName = "wyqk.cat";

constexpr int kMsgText = 1;             // "%s": the insert as the whole text, no line end added
constexpr int kMsgSeparator = 131;      // an empty line; also ends a line left open
constexpr int kMsgYesNo = 371;          // the yes-or-no question; its response letters "YN"
constexpr int kMsgInvalidAnswer = 372;  // an answer not accepted: the letters that are
constexpr int kMsgBanner = 475;         // the banner: version, release, level (three parts), years

// Prints the banner (message 475) with the product's version, release, level and years.
inline void printBanner() { nlprintf(kMsgBanner, 5, 5, 3, 1, 0, "1999", "2010"); }
