// Stand-in mail server: the exported C API of libtelva.so, lists and the RV5 store.
#include "telva_api.h"

extern "C" {

// =================================================================== lists and RV5
STATUS LstGetText(void* list, BOOL prefix, uint16_t index, char** text, uint16_t* len) {
  // Returns entry index of a counted list. The list is a 2-byte count read by getLe, then for each
  // entry a 2-byte length and that many text bytes, as built by QFBRV5ListQFBRV5Databases. *text
  // points into the list itself, is not NUL-terminated and lasts only as long as the list; prefix
  // is ignored.
  ENTER("LstGetText", fault_);
  (void)prefix;
  if (!list || !text || !len) return kBadArg;
  const uint8_t* p = static_cast<const uint8_t*>(list);
  uint16_t count = static_cast<uint16_t>(getLe(p, 2));
  // The index is zero-based, and an index at or past the count gives kBadArg.
  if (index >= count) return kBadArg;
  p += 2;
  // Entries are reached only by walking over each earlier one using its stored length.
  for (uint16_t i = 0; i < index; ++i) p += 2 + getLe(p, 2);
  *len = static_cast<uint16_t>(getLe(p, 2));
  *text = const_cast<char*>(reinterpret_cast<const char*>(p + 2));
  return 0;
}
uint16_t LstGetNumEntries(void* list, BOOL prefix) {
  (void)prefix;
  // A null list counts as empty.
  return list ? static_cast<uint16_t>(getLe(static_cast<const uint8_t*>(list), 2)) : 0;
}
BOOL SysMemoryUnlock(MEMHANDLE h) { (void)h; return 1; }
// Frees a list block. The pointer handed out with this handle must not be used afterwards, because
// its string is erased from gLists. An unknown handle erases nothing.
void SysMemoryFree(MEMHANDLE h) {
  std::lock_guard<std::mutex> g(gMutex);
  gLists.erase(h);
  logged("SysMemoryFree", fmt("h=%u", h), 0);
}
// Lists the members of the database named by RV5DATABASE as a counted list and returns it with a
// handle, which the caller frees with SysMemoryFree. A null or empty group, or one holding '*',
// lists every table space; otherwise only the space whose name matches ignoring case is listed.
// Two members "a.qfb" and "bc" give count 2, then 5 "a.qfb", then 2 "bc".
STATUS QFBRV5ListQFBRV5Databases(MEMHANDLE* hMem, void** list, const char* group) {
  ENTER_STATUS("QFBRV5ListQFBRV5Databases");
  const char* N = "QFBRV5ListQFBRV5Databases";
  if (!rv5On()) return logged(N, "", kRv5Off);
  if (!hMem || !list) return logged(N, "", kBadArg);
  std::string dbName;
  iniGet("RV5DATABASE", &dbName);
  rv5d::Database db;
  STATUS rc = rv5Database(dbName, &db);
  if (rc) return logged(N, dbName, rc);
  bool all = !group || !*group || strchr(group, '*');
  // Two zero bytes hold the count's place; the real count is written over them once every member
  // has been appended.
  std::string block(2, '\0');
  uint16_t count = 0;
  for (const auto& space : db.spaces) {
    if (!all && strcasecmp(space.name.c_str(), group) != 0) continue;
    for (const auto& m : rv5d::listMembers(db, space)) {
      uint8_t l[2];
      putLe(l, m.rel.size(), 2);
      block.append(reinterpret_cast<char*>(l), 2);
      block += m.rel;
      ++count;
    }
  }
  putLe(reinterpret_cast<uint8_t*>(&block[0]), count, 2);
  // The lock guards only the handle counter and the map; the database was read without it.
  std::lock_guard<std::mutex> lk(gMutex);
  MEMHANDLE h = gNextList++;
  gLists[h] = block;
  *hMem = h;
  *list = &gLists[h][0];
  return logged(N, fmt("group=%s count=%u", group ? group : "(null)", count), 0);
}
STATUS QFBDbIsRV5(DHANDLE h, BOOL* isRv5) {
  ENTER_STATUS("QFBDbIsRV5");
  Handle e;
  // Reads the RV5 flag from the database header. isRv5 may be null, and a failed lookup or header
  // read leaves it unset.
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (!rc && isRv5) *isRv5 = (hd.flags() & kFlagRv5) ? 1 : 0;
  return logged("QFBDbIsRV5", e.canonical, rc);
}
// Answers one fact about an RV5 database: type 1 is the RV5 flag, 2 the database name, 3 the
// group, 4 the table-space id and 6 the class. Numbers need a 4-byte buffer. Texts are cut to *len
// and not NUL-terminated, and *len is set to the bytes written.
STATUS QFBRV5GetInfo(DHANDLE h, uint32_t type, void* buf, uint32_t* len) {
  ENTER_STATUS("QFBRV5GetInfo");
  if (!rv5On()) return logged("QFBRV5GetInfo", "", kRv5Off);
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (!rc && (!buf || !len)) rc = kBadArg;
  if (rc) return logged("QFBRV5GetInfo", fmt("type=%u", type), rc);
  // Reads a NUL-padded text field of at most max bytes from the header's stub area at off.
  auto text = [&](size_t off, size_t max) {
    std::string s(reinterpret_cast<const char*>(hd.raw + off), strnlen(reinterpret_cast<const char*>(hd.raw + off), max));
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), *len));
    memcpy(buf, s.data(), n);
    *len = n;
  };
  // Group, id and class come from the store's catalog (the stub's copies when it is gone).
  rv5d::Database db;
  rv5d::Space* space = nullptr;
  // The stub names the database at 272 and the group at 240. When both resolve in the catalog, the
  // catalog's values are answered; otherwise the stub's own bytes are.
  if (rv5Database(stubText(hd, 272, 24), &db) == 0) space = db.space(stubText(hd, 240, 16));
  auto catalogText = [&](const std::string& value) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(value.size(), *len));
    memcpy(buf, value.data(), n);
    *len = n;
  };
  switch (type) {
    // A numeric answer with less than 4 bytes of room is refused with kBadArg, and the refusal is
    // not logged.
    case 1: { if (*len < 4) return kBadArg; uint32_t v = (hd.flags() & kFlagRv5) ? 1 : 0; memcpy(buf, &v, 4); *len = 4; break; }
    case 2: if (space) catalogText(db.name); else text(272, 24); break;
    case 3: if (space) catalogText(space->name); else text(240, 16); break;
    case 4: { if (*len < 4) return kBadArg; uint32_t v = space ? space->id : hd.u32(296); memcpy(buf, &v, 4); *len = 4; break; }
    case 6: if (space) catalogText(space->cls); else text(256, 16); break;
    default: return logged("QFBRV5GetInfo", fmt("type=%u", type), kBadArg);
  }
  return logged("QFBRV5GetInfo", fmt("%s type=%u len=%u", e.canonical.c_str(), type, *len), 0);
}
STATUS QFBRV5FastCopy(const char* srcDb, const char* dstDb, const char* srcName, const char* dstName, const char* group,
                      const char* sixth, uint32_t wait, uint32_t flags, uint32_t reserved) {
  // Copies a member's bytes into the same-named table space of another database, under dstName,
  // and rewrites dstName's stub to point at the new member. Flag 0x08 allows replacing an existing
  // member. group, the sixth argument and reserved are unused, and wait is only logged.
  ENTER_STATUS("QFBRV5FastCopy");
  const char* N = "QFBRV5FastCopy";
  (void)group; (void)sixth; (void)reserved;
  std::string args = fmt("%s %s %s %s wait=%u flags=%u", srcDb ? srcDb : "", dstDb ? dstDb : "", srcName ? srcName : "",
                         dstName ? dstName : "", wait, flags);
  if (!rv5On()) return logged(N, args, kRv5Off);
  if (!srcDb || !dstDb || !srcName || !dstName) return logged(N, args, kBadArg);
  rv5d::Database source, target;
  STATUS rc = rv5Database(srcDb, &source);
  if (!rc) rc = rv5Database(dstDb, &target);
  if (rc) return logged(N, args, rc);
  rv5d::Space* from = nullptr;
  std::string src;
  // srcName must be a member of the source database; it is found together with its space and file
  // path.
  if (!rv5FindMember(source, srcName, &from, &src)) return logged(N, args, kNotFound);
  // Copying is allowed only from a space in normal state.
  if (from->state != rv5d::kNormal) return logged(N, args, kRv5NotNormal);
  rv5d::Space* to = target.space(from->name);
  // The target needs a space named like the source's, and dstName must be a valid relative name.
  if (!to || !rv5d::validRelName(dstName)) return logged(N, args, kNotFound);
  const bool replace = (flags & 0x08) != 0;
  if (rv5FindMember(target, dstName, nullptr, nullptr) && !replace) return logged(N, args, kExists);
  // What stands at the target is replaced only where a delete would be allowed, and only by a
  // whole copy: it stays as it was until the copy takes its place in one step.
  std::string standing = physicalOf(dstName);
  DbHeader h;
  Mark mark;
  // Replacing is refused when the file at dstName is protected in its header or carries a backup
  // mark, the same conditions under which a delete is refused. telvadmin backup-mark leaves such a
  // mark.
  if (replace && fileExists(standing) &&
      ((readHeaderAt(standing, &h) == 0 && (h.flags() & kFlagProtected)) || markLoad(markBase(standing), &mark)))
    return logged(N, args, kDeleteRefused);
  std::string bytes;
  // The whole source is read into memory before anything at the target changes.
  if (!readFile(src, &bytes)) return logged(N, args, kIo);
  bool hit = false;
  // Through the fault point named QFBRV5FastCopy:replace, a test can fail or pause here, after the
  // read and before the write.
  rc = faultFor("QFBRV5FastCopy:replace", &hit);  // a test's fault or pause inside the copy
  if (hit) return logged(N, args, rc);
  uint32_t toId = to->id;
  rc = rv5ReplaceBytes(target, toId, dstName, bytes);
  std::string dst;
  // The member is looked up again to get the path and space it now has, which the stub must name.
  if (!rc && !rv5FindMember(target, dstName, &to, &dst)) rc = kIo;
  if (!rc) rc = writeStub(dstName, dst, *to, target.name);
  return logged(N, args, rc);
}
STATUS QFBRV5RegenerateLinks(uint32_t flags) {
  // Rebuilds stubs and prunes orphans for the database named by RV5DATABASE. Bit 1 rewrites the
  // stub of every member, and stub writes stop at the first error. Bit 2, only when there was no
  // error, walks the data directory and deletes every RV5-flagged file whose canonical name is not
  // a member.
  ENTER_STATUS("QFBRV5RegenerateLinks");
  if (!rv5On()) return logged("QFBRV5RegenerateLinks", "", kRv5Off);
  std::string dbName;
  iniGet("RV5DATABASE", &dbName);
  rv5d::Database db;
  STATUS rc = rv5Database(dbName, &db);
  if (rc) return logged("QFBRV5RegenerateLinks", fmt("flags=%u", flags), rc);
  std::vector<std::string> members;
  for (const auto& space : db.spaces)
    for (const auto& m : rv5d::listMembers(db, space)) {
      // Member names are still collected from every space after a stub write fails.
      members.push_back(m.rel);
      if ((flags & 1) && !rc) rc = writeStub(m.rel, m.path, space, db.name);
    }
  if ((flags & 2) && !rc) {
    std::vector<std::string> stack{settings().dataDir};
    while (!stack.empty()) {
      std::string d = stack.back();
      stack.pop_back();
      // The walk is depth-first with an explicit stack, and subdirectories whose names start with
      // '.' are skipped.
      for (const auto& s : listDir(d, true)) if (s[0] != '.') stack.push_back(d + "/" + s);
      for (const auto& f : listDir(d, false)) {
        DbHeader h;
        std::string abs = d + "/" + f;
        if (readHeaderAt(abs, &h) == 0 && (h.flags() & kFlagRv5) &&
            std::find(members.begin(), members.end(), canonicalOf(abs)) == members.end())
          unlink(abs.c_str());
      }
    }
  }
  return logged("QFBRV5RegenerateLinks", fmt("flags=%u", flags), rc);
}
STATUS QFBRV5ReconnectTelvaDatabase(const char* path, const char* tableSpace, uint32_t a, uint32_t b) {
  // Points a database at another table space by rewriting the 64-byte RV5 area of its header,
  // starting at offset 240. The first 16 bytes become tableSpace, cut to 15 bytes and zero-padded,
  // and the rest is kept. a and b are only logged.
  ENTER_STATUS("QFBRV5ReconnectTelvaDatabase");
  if (!rv5On()) return logged("QFBRV5ReconnectTelvaDatabase", "", kRv5Off);
  if (!path || !tableSpace) return kBadArg;
  std::string physical = physicalOf(path);
  DbHeader h;
  STATUS rc = readHeaderAt(physical, &h);
  if (!rc) {
    WriteOp op;
    op.kind = WriteOp::kRv5;
    op.data.assign(reinterpret_cast<const char*>(h.raw + 240), 64);
    memset(&op.data[0], 0, 16);
    memcpy(&op.data[0], tableSpace, std::min<size_t>(strlen(tableSpace), 15));
    rc = serverWrite(physical, op);
  }
  return logged("QFBRV5ReconnectTelvaDatabase", fmt("%s %s %u %u", path, tableSpace, a, b), rc);
}
STATUS QFBRV5GetDbInfoValidity(const char* path, char* instance, uint32_t instanceLimit, char* group, uint32_t groupLimit,
                               char* actualGroup, uint32_t actualGroupLimit, BOOL* exists, BOOL* valid, BOOL* isRv5, uint32_t flags) {
  // Reports whether path's file exists, whether its header reads, and its RV5 flag, together with
  // the configured RV5INSTANCE and the group from the header. group and actualGroup always get the
  // same header value, which is empty when the header does not read. Output pointers may be null,
  // and the status is 0 once RV5 is on and path is given.
  ENTER_STATUS("QFBRV5GetDbInfoValidity");
  if (!rv5On()) return logged("QFBRV5GetDbInfoValidity", "", kRv5Off);
  if (!path) return kBadArg;
  std::string physical = physicalOf(path), inst;
  DbHeader h;
  bool ex = fileExists(physical), ok = ex && readHeaderAt(physical, &h) == 0;
  iniGet("RV5INSTANCE", &inst);
  std::string grp = ok ? std::string(reinterpret_cast<const char*>(h.raw + 240), strnlen(reinterpret_cast<const char*>(h.raw + 240), 16)) : "";
  // Each text is bounded by its limit minus one, and a zero limit skips that output.
  if (instance && instanceLimit) copyBounded(instance, instanceLimit - 1, inst);
  if (group && groupLimit) copyBounded(group, groupLimit - 1, grp);
  if (actualGroup && actualGroupLimit) copyBounded(actualGroup, actualGroupLimit - 1, grp);
  if (exists) *exists = ex;
  if (valid) *valid = ok;
  if (isRv5) *isRv5 = ok && (h.flags() & kFlagRv5);
  return logged("QFBRV5GetDbInfoValidity", fmt("%s flags=%u", path, flags), 0);
}
STATUS QFBRV5GetServerInfo(const char* server, uint32_t type, char* out, uint32_t* len) {
  // Copies the RV5DATABASE setting into out whatever server and type are; the text is not
  // NUL-terminated, and *len becomes its length. When out or len is null or *len is zero, nothing
  // is written and the status is still 0.
  ENTER_STATUS("QFBRV5GetServerInfo");
  if (!rv5On()) return logged("QFBRV5GetServerInfo", "", kRv5Off);
  std::string db;
  iniGet("RV5DATABASE", &db);
  if (out && len && *len) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(db.size(), *len));
    memcpy(out, db.data(), n);
    *len = n;
  }
  return logged("QFBRV5GetServerInfo", fmt("%s type=%u", server ? server : "", type), 0);
}

}  // extern "C"
