// Data mover: the generic sides of the runs. Two producers fill a run's ring (from a local
// file, from a storage-server object) and two consumers drain it (into a local file of known
// size, into the storage object being sent). A run kind calls one of them from its producer()
// or consumer(), on that side's thread.
//
// None of them marks the end of the data or cancels the run: the calling producer marks the
// end after a successful return, and the calling side cancels the run after a failure. Each
// returns 0; 200 when the run was cancelled and nothing else failed; the code of a failed
// ring wait; or a failure below, with its text in the failing side's error text (the
// producer's for the producers, the consumer's for the consumers). Every loop looks at the
// run's cancel mark before each step, and every buffer a function takes goes back to the
// ring before it returns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "apikv.h"
#include "datamover/pcm.h"

// Reads the whole file into the ring, each buffer filled before it is handed on (the last
// one may hold fewer bytes, or none). Only a regular file is read, and its open never waits.
// 408 open failed, 409 read failed, 414 close failed (only when nothing failed before); each
// with the catalog text for the code and the file name (for a FIFO, a device, a socket or a
// folder: 408 with text 5766). Adds every byte read to m_BytesRead.
int produceFromFile(CPcm& pcm, const char* fileName);

// Fetches the object objId over the storage session qrtHandle, on which the caller has begun
// a get whose list holds objId (and ends it after the run). The first call is dqrtGetObj, the
// rest dqrtGetData, each straight into the free part of the held buffer; once anything was
// received the object's fetch is ended (dqrtEndGetObj), also after a failure or a cancel.
// 1304 for storage code 157, 418 for any other failing call; the storage client's text for
// the code. Calls go through gQrtApiObjP with m_ProducerApiStatus.
int produceFromVorn(CPcm& pcm, uint32_t qrtHandle, dsStruct64_t objId);

// Creates (or truncates, mode 0600) fileName, an absolute path whose missing directories are
// created, and writes exactly fileSize64 bytes of the stream into it, synced to disk before it
// is closed (a failed sync is 411). 405 when the file system holding it has fewer free bytes
// than fileSize64 (free bytes equal to the size are enough; a failed query is only traced); a
// directory code of psCreateDirectory (403, 404, 419, 424), 406 open failed, 411 write failed,
// 414 close failed; each with the catalog text for the code and the file name; 419 (no text)
// when the stream ends before fileSize64 bytes or holds more. Adds every byte written to
// m_BytesWritten.
int consumeToFile(CPcm& pcm, const char* fileName, uint64_t fileSize64);

// The largest piece that writeFilePiece hands to the file system at once.
constexpr size_t kFileWritePiece = 256u << 10;

// Writes the first bytes of data, size at most and kFileWritePiece at most, into fd, timing the
// write for the run's statistics; the bytes written, or -1 (errno set). A write asks the page
// cache for pages as large as itself, and large ones can cost far more to come by than the
// copy into them: on virtual machines that give the memory behind free pages back to their
// host, 1 MiB writes into a new file took up to ten times as long as 256 KiB ones.
ssize_t writeFilePiece(CPcm& pcm, int fd, const uint8_t* data, size_t size);

// Sends the ring's bytes as the data of the object that the caller opened for sending on the
// storage session qrtHandle (dqrtSendObj before, dqrtEndSendObj and the transaction's end
// after). 115 for storage code 155, 1304 for 157, and any other failing code returned
// unchanged, with its sign (so -71 and -72 reach the caller); the storage client's text for
// the code. Calls go through gQrtApiObjP with m_ConsumerApiStatus.
int consumeToVorn(CPcm& pcm, uint32_t qrtHandle);

// Test hook: the free-space query of consumeToFile (psGetFreeDiskBytes). Returns the previous
// one; pass null to restore the default. Not for use while a run is active.
typedef int (*FreeBytesQuery_t)(const char* fileName, uint64_t* freeP);
FreeBytesQuery_t setFreeBytesQuery(FreeBytesQuery_t query);
// 405 when the file system that holds fileName has fewer free bytes for non-root users than
// needed (as many are enough); 0 otherwise, also when the query fails (only traced). Uses the
// query in force (setFreeBytesQuery).
int checkFreeBytes(const char* fileName, uint64_t needed);
