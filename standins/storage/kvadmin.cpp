// kvadmin: the stand-in storage server's admin program, for tests and the demo. It works on
// the store folder directly, with the same catalog code as libApiKV.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kvstore.h"

using namespace kvs;

namespace {

const char* kUsage =
    "usage: kvadmin COMMAND STOREDIR [ARGUMENTS]\n"
    "  create     STOREDIR                  create the store (folders and catalog)\n"
    "  addnode    STOREDIR NODE PASSWORD    add a node (PASSWORD \"-\": read a line from stdin)\n"
    "  setpw      STOREDIR NODE PASSWORD    set a node's password (current, not expired)\n"
    "  expire     STOREDIR NODE             mark the node's password expired\n"
    "  filespaces STOREDIR [NODE]           list file spaces\n"
    "  objects    STOREDIR [NODE]           list objects with state, dates and sizes\n"
    "  events     STOREDIR [NODE]           list the server activity log\n"
    "  dump       STOREDIR OBJECTID         write an object's bytes to standard output\n";

// Prints the message and the store's result code to standard error. It always returns 1, which
// callers pass on as the exit status; usage errors exit with 2 instead.
int fail(const char* text, int rc) {
    fprintf(stderr, "kvadmin: %s (code %d)\n", text, rc);
    return 1;
}

// A change the store refused: why, when the store may only be read by this process.
int failChange(const Store& store, const char* text, int rc) {
    // writeRefused is set when the store's authorizer denied a change on a store this process may
    // only read. Only then is the store's read-only explanation added to the message.
    if (!store.writeRefused()) return fail(text, rc);
    return fail((std::string(text) + ": " + store.readOnly()).c_str(), rc);
}

// Takes the password argument (or a line of stdin for "-") and overwrites the argument.
std::string takePassword(char* arg) {
    std::string password;
    // With "-", one line of stdin is read, at most 255 bytes, and trailing newline and
    // carriage-return characters are stripped. If fgets gets nothing, the password stays empty and
    // main rejects it.
    if (strcmp(arg, "-") == 0) {
        char line[256];
        if (fgets(line, sizeof line, stdin)) password = line;
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
    } else {
        password = arg;
        // Overwriting the argument with 'x' characters of the same length leaves no copy of the
        // password in the program's argument memory.
        memset(arg, 'x', strlen(arg));
    }
    return password;
}

// Binds an optional node filter: "?1" matches every node when it is empty.
std::string nodeFilter(int argc, char** argv, int idx) { return idx < argc ? upper(argv[idx]) : std::string(); }

int listFilespaces(Store& store, const std::string& node) {
    // An empty filter makes "?1 = ''" true for every row. nodeFilter upper-cases a given node name
    // to match names as addNode stores them. Within a node, rows come in insertion order (rowid).
    Stmt select(store.db(),
                "SELECT node, name, type, occupancy, capacity, back_start, back_complete FROM filespaces "
                "WHERE ?1 = '' OR node = ?1 ORDER BY node, rowid");
    select.bind(1, node);
    // formatTime prints "-" for times of 0 or less, so an unset back_start or back_complete shows
    // as "start=-".
    while (select.step() == SQLITE_ROW)
        printf("%s\t%s\t%s\t%lld\t%lld\tstart=%s\tcomplete=%s\n", select.colText(0).c_str(),
               select.colText(1).c_str(), select.colText(2).c_str(), static_cast<long long>(select.colInt(3)),
               static_cast<long long>(select.colInt(4)), formatTime(select.colInt(5)).c_str(),
               formatTime(select.colInt(6)).c_str());
    return 0;
}

int listObjects(Store& store, const std::string& node) {
    Stmt select(store.db(),
                "SELECT id, node, repository, fs, hl, ll, active, ins_date, deact_date, size, size_est,"
                " is_leader, group_open, leader_id, mc, pending FROM objects WHERE ?1 = '' OR node = ?1 ORDER BY id");
    select.bind(1, node);
    while (select.step() == SQLITE_ROW) {
        // Group role: "leader-open" when is_leader and group_open are both set, "leader" when only
        // is_leader is set, "-" otherwise.
        std::string group = select.colInt(11) ? (select.colInt(12) ? "leader-open" : "leader") : "-";
        // A part of a group not closed yet is no version of its name.
        const char* state = select.colInt(15) ? "pending" : (select.colInt(6) ? "active" : "inactive");
        // A nonzero repository prints as "backup" and zero as "archive".
        printf("%lld\t%s\t%s\t%s\t%s\t%s\t%s\tins=%s\tdeact=%s\tsize=%lld\test=%lld\t%s\tleader=%lld\tmc=%s\n",
               static_cast<long long>(select.colInt(0)), select.colText(1).c_str(),
               select.colInt(2) ? "backup" : "archive", select.colText(3).c_str(), select.colText(4).c_str(),
               select.colText(5).c_str(), state, formatTime(select.colInt(7)).c_str(),
               formatTime(select.colInt(8)).c_str(), static_cast<long long>(select.colInt(9)),
               static_cast<long long>(select.colInt(10)), group.c_str(), static_cast<long long>(select.colInt(13)),
               select.colText(14).c_str());
    }
    return 0;
}

int listEvents(Store& store, const std::string& node) {
    Stmt select(store.db(),
                "SELECT seq, time, node, severity, appmsgid, text FROM events "
                "WHERE ?1 = '' OR node = ?1 ORDER BY seq");
    select.bind(1, node);
    while (select.step() == SQLITE_ROW)
        printf("%lld\t%s\t%s\t%lld\t%s\t%s\n", static_cast<long long>(select.colInt(0)),
               formatTime(select.colInt(1)).c_str(), select.colText(2).c_str(),
               static_cast<long long>(select.colInt(3)), select.colText(4).c_str(), select.colText(5).c_str());
    return 0;
}

int dumpObject(Store& store, const char* idText) {
    char* end = nullptr;
    // Base 10 with the whole text consumed: "" and "12x" are rejected, and "12" gives id 12.
    unsigned long long id = strtoull(idText, &end, 10);
    if (*idText == '\0' || *end != '\0') return fail("the object id is not a number", QRT_RC_INVALID_PARM);
    uint64_t size = 0, checksum = 0;
    bool hasChecksum = false;
    // An empty node and repository -1 make objectSize match the id whatever its node and
    // repository. hasChecksum is false when the catalog's checksum column is NULL.
    int rc = objectSize(store, "", -1, id, &size, &hasChecksum, &checksum);
    if (rc == QRT_RC_OBJ_NOT_FOUND) return fail("no such object", rc);
    if (rc != 0) return fail("cannot read the catalog", rc);
    ObjectReader reader;
    // open requires a regular file whose size equals the catalog's size. A missing file gives
    // QRT_RC_DATA_DAMAGED. On failure rc is nonzero, so the loop below never runs.
    rc = reader.open(store.dataPath(id), size, hasChecksum, checksum);
    char buffer[65536];
    // Copies in 64 KiB chunks. The checksum is compared only when the last chunk is read, so a
    // mismatch is reported after all bytes have been written out. A zero-size object writes
    // nothing.
    while (rc == 0 && reader.remaining() > 0) {
        size_t got = 0;
        rc = reader.read(buffer, sizeof buffer, &got);
        // A short write becomes QRT_RC_STORE_IO with an empty why(), since only the reader's own
        // read errors set why(). That case ends in the generic message at the end.
        if (rc == 0 && fwrite(buffer, 1, got, stdout) != got) rc = QRT_RC_STORE_IO;
    }
    if (rc == QRT_RC_DATA_DAMAGED)
        return fail("the object's data file is damaged (missing, of another size than the catalog's, or failing its checksum)", rc);
    if (rc == QRT_RC_STORE_IO && !reader.why().empty()) return fail(reader.why().c_str(), rc);
    return rc == 0 ? 0 : fail("cannot read the object's data file", rc);
}

}  // namespace

int main(int argc, char** argv) {
    // Every command needs at least a command and STOREDIR.
    if (argc < 3) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    Store* opened = nullptr;
    std::string why;
    // Only "create" lets Store::open make the folders and the catalog. Every other command needs
    // an existing catalog, which may be opened read-only, in which case its writes are refused.
    int rc = Store::open(argv[2], command == "create", &opened, &why);
    if (rc != 0) return fail(why.empty() ? "cannot open the store" : ("cannot open the store: " + why).c_str(), rc);
    std::unique_ptr<Store> store(opened);
    // Store::open with create already made the folders and ran the schema, so there is nothing
    // left to do.
    if (command == "create") return 0;
    // With any other argument count, these commands fall through to the usage text.
    if ((command == "addnode" || command == "setpw") && argc == 5) {
        std::string password = takePassword(argv[4]);
        if (password.empty() || password.size() > QRT_MAX_PASSWORD_LENGTH)
            return fail("the password must have 1 to 64 characters", QRT_RC_INVALID_PARM);
        if (strlen(argv[3]) == 0 || strlen(argv[3]) > QRT_MAX_NODE_LENGTH)
            return fail("the node name must have 1 to 64 characters", QRT_RC_INVALID_PARM);
        // setpw passes expired=false, so the new password is current. Both calls upper-case the
        // node name before storing it.
        rc = command == "addnode" ? store->addNode(argv[3], password) : store->setPassword(argv[3], password, false);
        if (rc == QRT_RC_FS_ALREADY_REGISTERED) return fail("the node exists already", rc);
        if (rc == QRT_RC_NO_MATCH) return fail("no such node", rc);
        // Any other failure gets the read-only explanation when the store refused the write.
        return rc == 0 ? 0 : failChange(*store, "cannot store the node", rc);
    }
    if (command == "expire" && argc == 4) {
        rc = store->setExpired(argv[3], true);
        if (rc == QRT_RC_NO_MATCH) return fail("no such node", rc);
        return rc == 0 ? 0 : failChange(*store, "cannot store the node", rc);
    }
    // The optional NODE is argv[3]. nodeFilter returns an empty filter when it is absent.
    if (command == "filespaces" && argc <= 4) return listFilespaces(*store, nodeFilter(argc, argv, 3));
    if (command == "objects" && argc <= 4) return listObjects(*store, nodeFilter(argc, argv, 3));
    if (command == "events" && argc <= 4) return listEvents(*store, nodeFilter(argc, argv, 3));
    if (command == "dump" && argc == 4) return dumpObject(*store, argv[3]);
    // Reached for unknown commands and for wrong argument counts, exiting with 2 like the
    // missing-argument case.
    fputs(kUsage, stderr);
    return 2;
}
