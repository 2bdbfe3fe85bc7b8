// Stand-in mail server: what the areas of the exported C API of libtelva.so share (the
// handle, apply-context, archiving-pass and list tables under one mutex, the call log and
// fault checks, and small helpers); defined in telva_api.cpp. The entry points themselves
// are in telva_runtime.cpp, telva_databases.cpp, telva_backup.cpp, telva_logs.cpp and
// telva_rv5.cpp. Every entry point checks the injected faults first, works on the real files
// of the data directory and writes one line to the call log when it is switched on.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "telva.h"
#include "tvcore.h"

using namespace tv;

namespace tvapi {

extern std::mutex gMutex;  // guards everything below
extern int gProcInit;
extern thread_local int tThreadInit;

struct Handle {
  uint32_t gen = 0;
  bool used = false;
  uint16_t mode = 0;
  std::string canonical, expanded;
};
constexpr uint32_t kMaxHandles = 4096;
extern Handle gHandles[kMaxHandles];

struct ApplyCtx {
  std::string physical;
  int fd = -1;
  uint64_t declared = 0, received = 0;
  std::string pending;
  bool headerSeen = false, endSeen = false;
  uint64_t endSize = 0, endDigest = 0;
};
extern std::map<uint32_t, ApplyCtx> gApply;
extern uint32_t gNextCtx;

struct ArchivePass {
  bool open = false;
  int fd = -1;
  uint32_t last = 0;
  bool activeHanded = false;
};
extern ArchivePass gPass;

extern std::map<MEMHANDLE, std::string> gLists;
extern MEMHANDLE gNextList;
extern char gCls[8];

// ---- call log and faults
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
STATUS logged(const char* name, const std::string& args, STATUS rc);
bool faulted(const char* name, STATUS* rc);
// Runtime check of a call: 7001 before process init; a thread that did not initialise is noted.
STATUS needInit(const char* name);
void copyBounded(char* out, size_t limit, const std::string& s);  // ≤ limit bytes + NUL
// ---- handles
Handle* lookup(DHANDLE h);
bool handleOf(DHANDLE h, Handle* out);
std::string canonicalOf(const std::string& abs);
// Opens a name as the server does (links followed once); fills mode and the two paths.
STATUS openName(const char* path, uint16_t* mode, std::string* canonical, std::string* expanded);
STATUS dbOf(DHANDLE h, Handle* e);
// ---- time text
std::string sepOf(const void* intl, size_t off, const char* dflt);
// The settings record's flag word (its first 16 bits; 0 without a record).
uint16_t intlFlags(const void* intl);
// ---- summary buffer
void addItem(std::string* buf, const char* name, uint16_t type, const void* value, size_t len);
bool findItem(FIELD_TABLE* summary, const char* item, const uint8_t** value, uint16_t* len, uint16_t* type);
// ---- RV5 store
bool rv5On();
// The member file of an RV5-held stub, "" when none.
std::string rv5MemberOf(const DbHeader& h, const std::string& rel);

#define ENTER(name, failValue)                       \
  do {                                               \
    STATUS fault_;                                   \
    if (faulted(name, &fault_)) return failValue;    \
  } while (0)
#define ENTER_STATUS(name)                           \
  do {                                               \
    STATUS fault_;                                   \
    if (faulted(name, &fault_)) return fault_;       \
    STATUS init_ = needInit(name);                   \
    if (init_) return logged(name, "", init_);       \
  } while (0)

}  // namespace tvapi

using namespace tvapi;
