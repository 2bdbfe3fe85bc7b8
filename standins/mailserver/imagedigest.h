// Stand-in mail server: the image digest of an online backup, worked out on a thread of its own
// while the engine reads the image. The thread follows the high-water mark (it digests what the
// engine has read, while the pages are still in memory), so that Stop, which writes the digest
// into the END record, need not read the whole file once more while the engine waits.
//
// The running digest stands for the file at Stop only while no write was captured since Start:
// Stop checks that under the writer lock (the change file still holds nothing but its header,
// the file is the one of Start with its size at Start) and otherwise digests the file anew.
// Kept in the process that started the backup, by context.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "telva.h"
#include "tvcore.h"

namespace tvapi {

// At Start, under the writer lock: header h as read there, the file's identity and size. A
// thread that cannot be had only means that Stop digests the file itself.
void runningDigestStart(uint32_t ctx, const std::string& physical, dev_t dev, ino_t ino, uint64_t size,
                        const tv::DbHeader& h);
// The engine has read the image up to mark.
void runningDigestAdvance(uint32_t ctx, uint64_t mark);
// At Stop, under the writer lock (fd): the image digest and size of the file as it is now.
STATUS runningDigestAtStop(int fd, uint32_t ctx, const std::string& ciPath, uint64_t* digest, uint64_t* size);
// Ends the backup's digest thread (End, or a Stop that has taken the digest).
void runningDigestDrop(uint32_t ctx);
// Ends every digest thread (the runtime's last Term: the library may be unloaded next).
void runningDigestDropAll();

}  // namespace tvapi
