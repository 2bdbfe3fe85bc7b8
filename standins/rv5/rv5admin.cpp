// Stand-in relational store: rv5admin, the admin program for tests and the demo. Sets up an
// instance, its users and databases, makes logged changes to members from outside (as the
// store's own applications would), shows states and digests, and drives logs, faults and the
// instance's generation. Output is key=value lines; a failure prints "rv5admin: TEXT (code N)"
// on standard error and exits 1 (2 for a usage error). Passwords come from standard input only.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rv5core.h"

namespace {

// Holds the command line as main splits it: positional words, and options in the order given. An
// option may repeat (several --cont), so get answers the first value (or dflt) and all answers
// every value in order.
struct Args {
    std::vector<std::string> pos;
    std::vector<std::pair<std::string, std::string>> opts;  // "--name" → value ("" for flags)
    bool has(const std::string& name) const {
        for (const auto& o : opts)
            if (o.first == name) return true;
        return false;
    }
    std::string get(const std::string& name, const std::string& dflt = "") const {
        for (const auto& o : opts)
            if (o.first == name) return o.second;
        return dflt;
    }
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> values;
        for (const auto& o : opts)
            if (o.first == name) values.push_back(o.second);
        return values;
    }
};

// Options that take no value. main records these with "" and lets every other "--" word consume
// the next argument as its value, so a new valueless option must be listed here or it swallows the
// word after it.
const char* const kFlags[] = {"--dir", "--clear"};

// Prints the command summary and returns 2, the exit status for a usage error; run and main return
// its result unchanged.
int usage() {
    fprintf(stderr,
            "usage: rv5admin [--home H] [-n NODE] COMMAND\n"
            "  init NODE [--dbpath P] [--logkb K] [--vendoropt F]\n"
            "  user add U | user passwd U            (password from standard input)\n"
            "  db create NAME [--alias A] [--path P] [--logmode M] | db drop NAME | db list | db show NAME\n"
            "  alias add A NAME\n"
            "  ts create DB TS (--dir | --cont PATH ...) [--class C]\n"
            "  put DB TS REL [--kb N] [--seed S] [--time T]\n"
            "  write DB TS REL --offset O --len L --byte XX [--time T]\n"
            "  rm DB TS REL [--time T]\n"
            "  digest DB [TS [REL]]\n"
            "  log show DB | log switch DB | log archive DB | log dump FILE\n"
            "  restart | vendor-logon | fault set LIST | fault clear | calls [--clear]\n");
    return 2;
}

// Prints the text rv5c::messageText builds from code and tokens, then returns 1 so callers can
// return it directly as the exit status.
int fail(int code, const std::vector<std::string>& tokens = {}) {
    fprintf(stderr, "rv5admin: %s (code %d)\n", rv5c::messageText(code, tokens).c_str(), code);
    return 1;
}

// strtoull with base 0: "0x1f" reads as hex, a leading "0" as octal, other digits as decimal.
// False for an empty text or any trailing character, e.g. "12k".
bool number(const std::string& text, unsigned long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = strtoull(text.c_str(), &end, 0);
    return end && *end == '\0';
}

// Reads one line of at most 511 characters and cuts it at the first CR or LF. The stack buffer is
// wiped before returning either way. False at end of input or for an empty line.
bool readPassword(std::string* password) {
    char line[512];
    if (!fgets(line, sizeof line, stdin)) return false;
    size_t length = strcspn(line, "\r\n");
    password->assign(line, length);
    explicit_bzero(line, sizeof line);
    return !password->empty();
}

// The instance: -n NODE, else the only instance below the home folder.
int instance(const std::string& home, const std::string& node, rv5d::Instance* out) {
    std::string name = node;
    // Without -n, the folder searched is --home, else $RV5_STANDIN_HOME. Each subfolder holding an
    // instance.cfg counts; none or several give RV5_RC_NO_INSTANCE. openInstance still receives
    // the home exactly as given, possibly empty.
    if (name.empty()) {
        const char* env = getenv("RV5_STANDIN_HOME");
        std::string base = home.empty() ? (env ? env : "") : home;
        std::vector<std::string> found;
        for (const auto& dir : rv5d::listDir(base, true))
            if (rv5d::fileExists(base + "/" + dir + "/instance.cfg")) found.push_back(dir);
        if (found.size() != 1) return RV5_RC_NO_INSTANCE;
        name = found[0];
    }
    return rv5d::openInstance(home, name, out);
}

// Sixteen lowercase hex digits, zero padded: 255 gives "00000000000000ff".
std::string hex16(uint64_t value) {
    char text[20];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Opens the database by name or alias and finds the table space. It then applies the records in
// order through rv5d::change, each stamped with the space's id. It stops at the first failing
// record, and records already applied stay applied. Returns the exit status.
int changeMember(const rv5d::Instance& inst, const std::string& alias, const std::string& spaceName,
                 std::vector<rv5d::LogRecord> records) {
    rv5d::Database db;
    int rc = rv5d::openDatabase(inst, alias, &db);
    if (rc) return fail(rc, {alias});
    rv5d::Space* space = db.space(spaceName);
    if (!space) return fail(RV5_RC_DB_NOT_FOUND, {spaceName});
    for (auto& rec : records) {
        rec.space = space->id;
        rc = rv5d::change(db, rec);
        if (rc) return fail(rc, {rec.key});
    }
    return 0;
}

// Unset values print as their defaults (logmode OFF, state normal). Each table space adds one
// line, with its containers joined as "type:path" by commas, e.g. "0:/a,0:/b".
void showDatabase(const rv5d::Database& db) {
    printf("name=%s\nalias=%s\npath=%s\nlogmode=%s\nlogopts=%s\nstate=%s\nchain=%u\nnextlog=%u\nlogdir=%s\n",
           db.name.c_str(), db.alias.c_str(), db.path.c_str(), db.get("logmode", "OFF").c_str(),
           db.get("logopts").c_str(), db.get("state", "normal").c_str(), db.chain(), db.nextLog(), db.logDir().c_str());
    for (const auto& s : db.spaces) {
        std::string containers;
        for (const auto& c : s.containers)
            containers += (containers.empty() ? "" : ",") + std::to_string(c.type) + ":" + c.path;
        printf("space=%u %s flags=%u class=%s state=%s containers=%s\n", s.id, s.name.c_str(), s.flags, s.cls.c_str(),
               rv5d::stateName(s.state), containers.c_str());
    }
}

// Dispatches on the first positional word. Each command checks its own word count, and any
// mismatch ends in usage. init comes first because its instance does not exist yet.
int run(const std::string& home, const std::string& node, const Args& a) {
    const auto& p = a.pos;
    if (p.empty()) return usage();
    const std::string& cmd = p[0];
    if (cmd == "init") {
        if (p.size() != 2) return usage();
        rv5d::Settings cfg;
        if (a.has("--dbpath")) cfg["dbpath"] = a.get("--dbpath");
        if (a.has("--vendoropt")) cfg["vendoropt"] = a.get("--vendoropt");
        unsigned long long kb = 64;
        // --logkb defaults to 64. A non-number or 0 is a usage error, and the value is always
        // written into the settings.
        if (a.has("--logkb") && (!number(a.get("--logkb"), &kb) || kb == 0)) return usage();
        cfg["logkb"] = std::to_string(kb);
        rv5d::Instance inst;
        int rc = rv5d::createInstance(home, p[1], cfg, &inst);
        if (rc) return fail(rc, {"node", p[1]});
        printf("instance=%s\ndbpath=%s\n", inst.dir.c_str(), inst.dbPath().c_str());
        return 0;
    }
    // Every command below needs an existing instance.
    rv5d::Instance inst;
    int rc = instance(home, node, &inst);
    if (rc) return fail(rc, {node});
    // add and passwd both go through setUserPassword. The password string is wiped after the call,
    // also when it failed.
    if (cmd == "user" && p.size() == 3 && (p[1] == "add" || p[1] == "passwd")) {
        std::string password;
        if (!readPassword(&password)) return fail(RV5_RC_BAD_ARGUMENT, {"password"});
        rc = rv5d::setUserPassword(inst, p[2], password);
        explicit_bzero(&password[0], password.size());
        if (rc) return fail(rc, {"user", p[2]});
        printf("user=%s\n", p[2].c_str());
        return 0;
    }
    if (cmd == "db" && p.size() == 3 && p[1] == "create") {
        rv5d::Database db;
        rc = rv5d::createDatabase(inst, p[2], a.get("--alias"), a.get("--path"), a.get("--logmode", "OFF"), &db);
        if (rc) return fail(rc, {"database", p[2]});
        showDatabase(db);
        return 0;
    }
    if (cmd == "db" && p.size() == 3 && p[1] == "drop") {
        rc = rv5d::dropDatabase(inst, p[2]);
        return rc ? fail(rc, {p[2]}) : 0;
    }
    if (cmd == "db" && p.size() == 2 && p[1] == "list") {
        std::vector<rv5d::DirEntry> entries;
        if ((rc = rv5d::readDirectory(inst, &entries)) != 0) return fail(rc, {"dbdir"});
        for (const auto& e : entries) printf("database=%s %s %s\n", e.alias.c_str(), e.name.c_str(), e.path.c_str());
        return 0;
    }
    if (cmd == "db" && p.size() == 3 && p[1] == "show") {
        rv5d::Database db;
        if ((rc = rv5d::openDatabase(inst, p[2], &db)) != 0) return fail(rc, {p[2]});
        showDatabase(db);
        return 0;
    }
    // Holds the instance lock across the read and the rewrite of the directory, so another writer
    // taking the same lock cannot interleave. An alias already used by any entry
    // (case-insensitive) is refused, and the target is found by name case-insensitively.
    if (cmd == "alias" && p.size() == 4 && p[1] == "add") {
        if (!rv5d::validDbName(p[2])) return fail(RV5_RC_BAD_ARGUMENT, {"alias", p[2]});
        rv5d::FileLock lock;
        if ((rc = lock.lock(rv5d::instanceLockPath(inst))) != 0) return fail(rc, {"lock"});
        std::vector<rv5d::DirEntry> entries;
        if ((rc = rv5d::readDirectory(inst, &entries)) != 0) return fail(rc, {"dbdir"});
        const rv5d::DirEntry* target = nullptr;
        for (const auto& e : entries) {
            if (rv5d::iequals(e.alias, p[2])) return fail(RV5_RC_BAD_ARGUMENT, {"alias", p[2]});
            if (rv5d::iequals(e.name, p[3])) target = &e;
        }
        if (!target) return fail(RV5_RC_DB_NOT_FOUND, {p[3]});
        // The entry is built before push_back, which may reallocate entries and leave target
        // dangling. The alias is stored upper-cased.
        rv5d::DirEntry added{rv5d::upper(p[2]), target->name, target->path};
        entries.push_back(added);
        if ((rc = rv5d::writeDirectory(inst, entries)) != 0) return fail(rc, {"dbdir"});
        printf("alias=%s\n", added.alias.c_str());
        return 0;
    }
    if (cmd == "ts" && p.size() == 4 && p[1] == "create") {
        bool containerManaged = a.has("--cont");
        // Exactly one of --cont and --dir must be given. Any refused container paths become the
        // message tokens; otherwise the space name is used.
        if (containerManaged == a.has("--dir")) return usage();
        uint32_t id = 0;
        std::vector<std::string> refused;
        rc = rv5d::createSpace(inst, p[2], p[3], containerManaged, a.all("--cont"), a.get("--class"), &id, &refused);
        if (rc) return fail(rc, refused.empty() ? std::vector<std::string>{p[3]} : refused);
        printf("space=%s\nid=%u\n", p[3].c_str(), id);
        return 0;
    }
    // put, write and rm take DB TS REL, and --time (default 0) is passed as the change time. put
    // writes through putMember with --kb (default 4, so 4096 bytes) and --seed (default 1). write
    // and rm build one record for changeMember.
    if ((cmd == "put" || cmd == "write" || cmd == "rm") && p.size() == 4) {
        unsigned long long time = 0;
        if (a.has("--time") && !number(a.get("--time"), &time)) return usage();
        std::vector<rv5d::LogRecord> records;
        rv5d::LogRecord rec;
        rec.key = p[3];
        rec.time = time;
        if (cmd == "rm") {
            rec.type = rv5d::kRemove;
            records.push_back(rec);
        } else if (cmd == "put") {
            unsigned long long kb = 4, seed = 1;
            if ((a.has("--kb") && !number(a.get("--kb"), &kb)) || (a.has("--seed") && !number(a.get("--seed"), &seed)))
                return usage();
            rv5d::Database db;
            if ((rc = rv5d::openDatabase(inst, p[1], &db)) != 0) return fail(rc, {p[1]});
            rv5d::Space* space = db.space(p[2]);
            if (!space) return fail(RV5_RC_DB_NOT_FOUND, {p[2]});
            rc = rv5d::putMember(db, space->id, p[3], kb * 1024, seed, time);
            return rc ? fail(rc, {p[3]}) : 0;
        } else {
            unsigned long long offset = 0, length = 0, byte = 0;
            if (!number(a.get("--offset"), &offset) || !number(a.get("--len"), &length) ||
                !number("0x" + a.get("--byte"), &byte) || byte > 255 || length > (64u << 20))
                return usage();
            rec.type = rv5d::kWrite;
            rec.offset = offset;
            rec.data.assign(static_cast<size_t>(length), static_cast<char>(byte));
            records.push_back(rec);
        }
        return changeMember(inst, p[1], p[2], records);
    }
    // TS narrows memberDigests (empty means every space). REL only filters the printed lines, by
    // exact match. Each line gives space, name, size and a 16-digit hex digest.
    if (cmd == "digest" && p.size() >= 2 && p.size() <= 4) {
        rv5d::Database db;
        if ((rc = rv5d::openDatabase(inst, p[1], &db)) != 0) return fail(rc, {p[1]});
        std::vector<rv5d::MemberDigest> found;
        if ((rc = rv5d::memberDigests(db, p.size() >= 3 ? p[2] : "", &found)) != 0) return fail(rc, {p[2]});
        for (const auto& d : found)
            if (p.size() < 4 || d.rel == p[3])
                printf("member=%s %s %llu %s\n", d.space.c_str(), d.rel.c_str(), static_cast<unsigned long long>(d.size),
                       hex16(d.digest).c_str());
        return 0;
    }
    // Must be tested before the general "log" branch, which would take FILE as a database name.
    // Record types above 5 print as "?".
    if (cmd == "log" && p.size() == 3 && p[1] == "dump") {
        rv5d::LogHeader header;
        std::vector<rv5d::LogRecord> records;
        if ((rc = rv5d::readLog(p[2], &header, &records)) != 0) return fail(rc, {p[2]});
        printf("log=%s chain=%u sequence=%u\n", header.name.c_str(), header.chain, header.sequence);
        static const char* const types[] = {"?", "write", "setsize", "create", "remove", "replace"};
        for (const auto& r : records)
            printf("record=%016llx %s space=%u key=%s offset=%llu n=%zu time=%llu\n",
                   static_cast<unsigned long long>(r.lsn), types[r.type <= 5 ? r.type : 0], r.space, r.key.c_str(),
                   static_cast<unsigned long long>(r.offset), r.data.size(), static_cast<unsigned long long>(r.time));
        return 0;
    }
    if (cmd == "log" && p.size() == 3) {
        rv5d::Database db;
        if ((rc = rv5d::openDatabase(inst, p[2], &db)) != 0) return fail(rc, {p[2]});
        rv5c::Failure failure;
        // Under the database lock, the database is loaded again so the log is closed from current
        // state rather than from what was read before the lock. closed reports whether a log was
        // closed.
        if (p[1] == "switch") {
            rv5d::FileLock lock;
            bool closed = false;
            if ((rc = lock.lock(rv5d::dbLockPath(db))) != 0 || (rc = rv5d::loadDatabase(&db)) != 0 ||
                (rc = rv5d::closeActiveLog(db, &closed)) != 0)
                return fail(rc, {db.name});
            printf("closed=%d\nnextlog=%u\n", closed ? 1 : 0, db.nextLog());
            return 0;
        }
        if (p[1] == "archive") {
            if ((rc = rv5c::archiveLogs(inst, db, &failure)) != 0) return fail(rc, failure.tokens);
            printf("nextlog=%u\n", db.nextLog());
            return 0;
        }
        if (p[1] == "show") {
            std::string closed;
            for (uint32_t sequence : rv5d::closedLogs(db)) closed += (closed.empty() ? "" : ",") + rv5d::logName(sequence);
            printf("chain=%u\nactive=%s\nlogdir=%s\nclosed=%s\n", db.chain(), rv5d::logName(db.nextLog()).c_str(),
                   db.logDir().c_str(), closed.c_str());
            return 0;
        }
        return usage();
    }
    if (cmd == "restart" && p.size() == 1) {
        // Starts from generation 1 when none is stored, so the first restart writes 2.
        long generation = inst.number("generation", 1) + 1;
        if ((rc = rv5d::setInstanceValue(inst, "generation", std::to_string(generation))) != 0) return fail(rc, {"cfg"});
        printf("generation=%ld\n", generation);
        return 0;
    }
    if (cmd == "vendor-logon" && p.size() == 1) {
        std::string password;
        if (!readPassword(&password)) return fail(RV5_RC_BAD_ARGUMENT, {"password"});
        rv5c::Failure failure;
        rc = rv5c::vendorLogon(inst, password, &failure);
        explicit_bzero(&password[0], password.size());
        if (rc) return fail(rc, failure.tokens);
        printf("vendoropt=%s\n", inst.vendorOptions().c_str());
        return 0;
    }
    // The list is stored exactly as given; fault clear stores an empty value.
    if (cmd == "fault" && p.size() == 3 && p[1] == "set") {
        if ((rc = rv5d::setInstanceValue(inst, "faults", p[2])) != 0) return fail(rc, {"cfg"});
        return 0;
    }
    if (cmd == "fault" && p.size() == 2 && p[1] == "clear") {
        if ((rc = rv5d::setInstanceValue(inst, "faults", "")) != 0) return fail(rc, {"cfg"});
        return 0;
    }
    if (cmd == "calls" && p.size() == 1) {
        std::string path = inst.dir + "/calls.log", text;
        if (rv5d::readFile(path, &text)) fputs(text.c_str(), stdout);
        // Prints calls.log if it can be read. With --clear it is truncated; a failure counts only
        // while the file still exists, so a missing log is not an error.
        if (a.has("--clear") && truncate(path.c_str(), 0) != 0 && rv5d::fileExists(path)) return fail(RV5_RC_IO, {path});
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    std::string home, node;
    Args args;
    // --home and -n may appear anywhere and take the next word. Other words longer than two
    // characters that begin with "--" are options. A bare "--" and all remaining words are
    // positional. An option's value is taken even when it starts with "--", and a missing value is
    // a usage error.
    for (int index = 1; index < argc; ++index) {
        std::string word = argv[index];
        if (word == "--home" || word == "-n") {
            if (index + 1 >= argc) return usage();
            (word == "--home" ? home : node) = argv[++index];
        } else if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            bool flag = false;
            for (const char* name : kFlags) flag = flag || word == name;
            if (flag) {
                args.opts.emplace_back(word, "");
            } else {
                if (index + 1 >= argc) return usage();
                args.opts.emplace_back(word, argv[++index]);
            }
        } else {
            args.pos.push_back(word);
        }
    }
    return run(home, node, args);
}
