// Stand-in relational store: roll-forward. Applies the log records of a restored database's
// rollforward-pending table spaces in LSN order, from the overflow path, the log folder or the
// archive, up to a stop time or the end of the logs, and completes the database.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <map>

#include "rv5core.h"

namespace rv5c {

// Rolls a restored database forward. rollforward checks the action and stop time, loads the
// database under its lock, and merges the pending table spaces' chain, first log, backup-end LSN
// and applied LSN. It then reads logs sequence by sequence through LogSources, and the onRecord
// lambda applies each record that lies past the applied LSN. LogSources looks for a log in its
// folders first, and only then in the archive, which listArchive lists once. The applied LSN is
// saved into the spaces whatever the outcome, and complete runs only when the logs reached the
// backup end and any stop time. parseStopTime and formatStopTime convert between local-time text
// yyyy-mm-dd-hh.mm.ss.ffffff and microseconds.
bool parseStopTime(const std::string& text, uint64_t* micros) {
    int year, month, day, hour, minute, second;
    unsigned long fraction;
    char tail = 0;
    // The text must be exactly 26 characters and sscanf must fill the seven numbers. Any character
    // left after the fraction fills %c, which makes the count 8, so such text is refused.
    if (text.size() != 26 ||
        sscanf(text.c_str(), "%4d-%2d-%2d-%2d.%2d.%2d.%6lu%c", &year, &month, &day, &hour, &minute, &second,
               &fraction, &tail) != 7)
        return false;
    // This is only a coarse range check, since mktime normalizes the rest: day 31 of month 2 rolls
    // into month 3 rather than failing.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies, so the text is read as
    // local wall-clock time.
    parts.tm_isdst = -1;
    time_t seconds = mktime(&parts);
    // mktime's -1 counts as failure. Otherwise 1000 seconds with fraction 250 give 1000000250
    // microseconds.
    if (seconds == static_cast<time_t>(-1)) return false;
    *micros = static_cast<uint64_t>(seconds) * 1000000u + fraction;
    return true;
}

// This is the inverse of parseStopTime in local time: 1000000250 splits into 1000 seconds for
// localtime_r and 250, printed as 000250.
std::string formatStopTime(uint64_t micros) {
    time_t seconds = static_cast<time_t>(micros / 1000000u);
    struct tm local;
    localtime_r(&seconds, &local);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d-%02d.%02d.%02d.%06u", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<unsigned>(micros % 1000000u));
    return text;
}

namespace {

// Where the logs of one chain of one database can be found. Logs are read piece by piece and
// their records handed on one at a time, never a whole log in memory.
struct LogSources {
    std::vector<std::string> folders;  // overflow path, then the log folder
    std::string name;                  // the logs' database (their header's name)
    // Chain 0 means logs archived with no chain folder in their names; see archiveName.
    uint32_t chain = 0;
    // This is false when the caller asked for local logs only; listArchive then lists nothing and
    // read never reaches the archive.
    bool archive = false;
    std::string archiveFs;
    std::map<uint32_t, uint64_t> archived;  // sequence → object id
    StoreSession session;
    std::string vendorOptions;
    // A single reader is reused for every local scan, every check in goodLocalLog and every
    // archive read.
    rv5d::LogReader reader;

    // A whole, undamaged log file of this chain and sequence.
    bool goodLocalLog(const std::string& path, uint32_t sequence) {
        // The whole file is scanned with no record handler, so damage anywhere rejects the copy.
        // Only a header naming this database, chain and sequence counts.
        if (rv5d::scanLogFile(path, &reader, nullptr) != 0) return false;
        const rv5d::LogHeader& header = reader.header();
        return header.name == name && header.chain == chain && header.sequence == sequence;
    }
    // The first folder's copy of a log ("" when none is good).
    std::string localLog(uint32_t sequence) {
        for (const auto& folder : folders) {
            std::string path = folder + "/" + rv5d::logName(sequence);
            // An empty folder entry is skipped. A damaged or foreign copy in the overflow path
            // falls through to the log folder's copy.
            if (!folder.empty() && rv5d::fileExists(path) && goodLocalLog(path, sequence)) return path;
        }
        return "";
    }

    int listArchive(Failure* failure) {
        if (!archive) return 0;
        int rc = session.logon(vendorOptions, nullptr, failure);
        if (rc) return rc;
        std::vector<StoredObject> found;
        // For chain 5, archiveName(5, 0) is /C0000005/S0000000.LOG. Its first 9 characters,
        // /C0000005, give the chain folder, so the pattern becomes /C0000005/S*.LOG.
        std::string pattern = chain == 0 ? "/S*.LOG" : archiveName(chain, 0).substr(0, 9) + "/S*.LOG";
        rc = session.query(true, archiveFs, kHighLevel, pattern, &found, failure);
        if (rc) return rc;
        for (const auto& obj : found) {
            unsigned sequence = 0;
            const char* base = strrchr(obj.ll.c_str(), '/');
            // For chain 0, an object inside a chain folder has a second slash and is skipped.
            if (chain == 0 && obj.ll.find('/', 1) != std::string::npos) continue;
            // Names that do not parse as S plus a number are ignored, and a repeated sequence
            // keeps the last id seen.
            if (base && sscanf(base, "/S%7u.LOG", &sequence) == 1) archived[sequence] = obj.id;
        }
        return 0;
    }

    // Hands every record of a log to onRecord: 0, RV5_RC_NO_MORE_DATA when the log is nowhere,
    // or a failure (RV5_RC_DAMAGED, a storage failure, the code of onRecord).
    int read(uint32_t sequence, const rv5d::LogReader::OnRecord& onRecord, Failure* failure) {
        std::string path = localLog(sequence);
        // A good local copy wins over the archive and is scanned directly.
        if (!path.empty()) return rv5d::scanLogFile(path, &reader, onRecord);
        auto found = archived.find(sequence);
        if (found == archived.end()) return RV5_RC_NO_MORE_DATA;
        // The reader starts empty because the archived log arrives in pieces through room and
        // take.
        reader.reset();
        int stopped = 0;
        StoreSession::Reading reading;
        // Each piece is read straight into the reader's buffer, which is asked for up to 1 MiB (1u
        // << 20) of room.
        reading.room = [&](size_t, size_t* size) { return reader.room(1u << 20, size); };
        reading.take = [&](size_t, size_t size) {
            int rc = reader.take(size, onRecord);
            // get turns RV5_RC_NO_MORE_DATA into 0, so stopped keeps that code to tell the caller
            // that onRecord ended the log early.
            if (rc == RV5_RC_NO_MORE_DATA) stopped = rc;
            return rc;
        };
        int rc = session.get(true, {found->second}, reading, failure);
        // finish checks the log's end only after a full read; a stopped read is left unfinished.
        if (!rc && !stopped) rc = reader.finish();
        return rc ? rc : stopped;
    }

    // Whether any log later than `sequence` exists.
    bool laterExists(uint32_t sequence) {
        // archived is ordered by sequence, so its last key is the highest archived log.
        if (!archived.empty() && archived.rbegin()->first > sequence) return true;
        for (const auto& folder : folders)
            for (const auto& file : rv5d::listDir(folder, false)) {
                unsigned other = 0;
                // Only 12-character names of the form S, seven digits and .LOG count, and only
                // when they are good logs of this chain; a damaged later file does not count.
                if (file.size() == 12 && sscanf(file.c_str(), "S%7u.LOG", &other) == 1 && other > sequence &&
                    goodLocalLog(folder + "/" + file, other))
                    return true;
            }
        return false;
    }
};

// The sequence is the LSN's upper 32 bits, so LSN 0x0000000700000040 lies in log 7.
uint32_t sequenceOf(uint64_t lsn) { return static_cast<uint32_t>(lsn >> 32); }

// Makes the pending spaces and the database normal and starts a new chain.
int complete(rv5d::Database& db, uint32_t lastSequence) {
    // Pending spaces drop their chain, first log and LSNs, while spaces in any other state are
    // left as they are.
    for (auto& s : db.spaces)
        if (s.state == rv5d::kPending) {
            s.state = rv5d::kNormal;
            s.chain = s.firstLog = 0;
            s.endLsn = s.doneLsn = 0;
        }
    db.cfg["state"] = "normal";
    db.cfg.erase("rfsource");
    // nextlog only grows. With lastSequence 7 and nextLog 5 it becomes 8; with nextLog 9 it stays
    // 9.
    if (lastSequence + 1 > db.nextLog()) db.cfg["nextlog"] = std::to_string(lastSequence + 1);
    int rc = rv5d::saveDatabase(db);
    if (!rc) rc = rv5d::startNewChain(db);
    if (rc) return rc;
    // The completion is already saved and the new chain started, so a never-restored space only
    // turns the result into a warning code.
    for (const auto& s : db.spaces)
        if (s.state == rv5d::kNotRestored) return RV5_RC_RF_SPACES_OFFLINE;
    return 0;
}

}  // namespace

int rollforward(const rv5d::Instance& inst, const RollforwardRequest& request, RollforwardResult* result,
                Failure* failure) {
    uint32_t action = request.action;
    // CONTINUE is accepted only together with ROLL_COMPLETE or QUERY, and is then dropped;
    // CONTINUE alone or any other mix is refused.
    if (action == (RV5_RF_ROLL_COMPLETE | RV5_RF_CONTINUE)) action = RV5_RF_ROLL_COMPLETE;
    else if (action == (RV5_RF_QUERY | RV5_RF_CONTINUE)) action = RV5_RF_QUERY;
    if (action != RV5_RF_COMPLETE && action != RV5_RF_ROLL_COMPLETE && action != RV5_RF_QUERY) {
        if (failure) failure->set({"action", std::to_string(request.action)});
        return RV5_RC_BAD_ARGUMENT;
    }
    uint64_t stop = 0;
    bool toEnd = request.stopTime.empty() || request.stopTime == RV5_END_OF_LOGS;
    if (!toEnd && !parseStopTime(request.stopTime, &stop)) {
        if (failure) failure->set({request.stopTime.substr(0, 30)});
        return RV5_RC_BAD_ARGUMENT;
    }
    // An earlier interrupt is cleared, so only one raised during this run stops onRecord.
    g_interrupted = 0;
    rv5d::Database db;
    int rc = rv5d::openDatabase(inst, request.alias, &db);
    if (rc) {
        if (failure) failure->set({request.alias});
        return rc;
    }
    rv5d::FileLock lock;
    // The database is reloaded after the lock is taken, so the space states read below are
    // current; the lock object lives until return.
    if ((rc = lock.lock(rv5d::dbLockPath(db))) != 0 || (rc = rv5d::loadDatabase(&db)) != 0) return rc;
    std::vector<rv5d::Space*> pending;
    for (auto& s : db.spaces)
        if (s.state == rv5d::kPending) pending.push_back(&s);
    // With no pending space and no pending state, a query answers 0 and sets nothing, while other
    // actions fail.
    if (pending.empty() && db.get("state") != "rollforward-pending") {
        if (action == RV5_RF_QUERY) return 0;
        if (failure) failure->set({db.name});
        return RV5_RC_RF_NOTHING_WAITS;
    }
    // The chain comes from the first pending space only.
    uint32_t chain = pending.empty() ? db.chain() : pending.front()->chain;
    uint32_t firstLog = UINT32_MAX;
    uint64_t endLsn = 0, doneLsn = UINT64_MAX;
    // The spaces merge to the earliest first log, the latest backup end and the least applied LSN.
    // Example: applied LSNs 0x700000040 and 0x500000010 give 0x500000010.
    for (const auto* s : pending) {
        firstLog = std::min(firstLog, s->firstLog);
        endLsn = std::max(endLsn, s->endLsn);
        doneLsn = std::min(doneLsn, s->doneLsn);
    }
    if (pending.empty()) {
        firstLog = db.nextLog();
        doneLsn = 0;
    }
    // A nonzero doneLsn restarts in its own log, and onRecord skips that log's records up to
    // doneLsn.
    uint32_t start = doneLsn ? sequenceOf(doneLsn) : firstLog;
    if (action == RV5_RF_QUERY) {
        if (result) result->nextLog = start;
        return 0;
    }
    // COMPLETE reads no logs, and it refuses while the applied LSN falls short of the backup end.
    if (action == RV5_RF_COMPLETE) {
        if (doneLsn < endLsn) {
            if (failure) failure->set({});
            return RV5_RC_BEFORE_END;
        }
        return complete(db, doneLsn ? sequenceOf(doneLsn) : 0);
    }
    LogSources sources;
    if (!request.overflowPath.empty()) sources.folders.push_back(request.overflowPath);
    sources.folders.push_back(db.logDir());
    // rfsource, when set, names the database whose logs these are, and the log headers must carry
    // that name.
    sources.name = db.get("rfsource", db.name);
    sources.chain = chain;
    sources.archive = (request.flags & RV5_RF_FLAG_LOCAL_LOGS) == 0;
    std::string opts = db.get("logopts");
    std::string archiveDb = db.name;
    // A logopts starting with --dbname= names the archive's database. For example, --dbname=OLDDB
    // with trailing blanks gives fileSpaceOf("OLDDB").
    if (opts.compare(0, 9, "--dbname=") == 0 && opts.size() > 9) {
        archiveDb = opts.substr(9);
        while (!archiveDb.empty() && archiveDb.back() == ' ') archiveDb.pop_back();
    }
    sources.archiveFs = fileSpaceOf(archiveDb);
    sources.vendorOptions = inst.vendorOptions();
    if ((rc = sources.listArchive(failure)) != 0) return rc;
    bool stopReached = false;
    uint32_t applied = 0, lastSequence = doneLsn ? sequenceOf(doneLsn) : 0;
    int outcome = 0;
    // Each record in LSN order: the pending spaces' ones applied, up to the stop time.
    auto onRecord = [&](const rv5d::RecordView& rec) -> int {
        if (rec.lsn <= doneLsn) return 0;
        if (g_interrupted) return RV5_RC_INTERRUPTED;
        // The first record past the stop time ends the read, and stopReached ends the loop.
        if (!toEnd && rec.time > stop) {
            stopReached = true;
            return RV5_RC_NO_MORE_DATA;
        }
        for (auto* s : pending)
            if (s->id == rec.space) {
                int applyRc = rv5d::applyRecord(db, *s, rec);
                ++applied;
                if (applyRc) return applyRc;
            }
        // doneLsn advances for every record read, including records of no pending space, so the
        // saved position is the last record read.
        doneLsn = rec.lsn;
        return 0;
    };
    for (uint32_t sequence = start; !stopReached; ++sequence) {
        rc = sources.read(sequence, onRecord, failure);
        // A log found nowhere marks the end of the logs, unless a later log exists or the backup
        // end lies in this sequence or a later one. Example: with endLsn in log 9, a missing log 8
        // gives RV5_RC_RF_LOG_MISSING.
        if (rc == RV5_RC_NO_MORE_DATA && !stopReached) {
            if (sources.laterExists(sequence) || sequence <= sequenceOf(endLsn)) {
                if (failure) failure->set({rv5d::logName(sequence)});
                outcome = RV5_RC_RF_LOG_MISSING;
            }
            break;
        }
        if (rc == RV5_RC_DAMAGED && failure) failure->set({rv5d::logName(sequence)});
        // Once the stop time is reached, the read's code is not a failure.
        if (rc && !stopReached) {
            outcome = rc;
            break;
        }
        lastSequence = sequence;
    }
    // Progress is stored in every pending space and saved even when the run failed, so a later
    // call restarts from it; a space already further ahead keeps its own value.
    for (auto* s : pending) s->doneLsn = std::max(s->doneLsn, doneLsn);
    if (result) result->applied = applied;
    if ((rc = rv5d::saveDatabase(db)) != 0) return rc;
    if (outcome) return outcome;
    if (doneLsn < endLsn) {
        if (failure) failure->set({request.stopTime.substr(0, 30)});
        return RV5_RC_BEFORE_END;
    }
    // A stop time that no record passed lies after the logs found, so the database is not
    // completed.
    if (!toEnd && !stopReached) {
        if (failure) failure->set({request.stopTime.substr(0, 30)});
        return RV5_RC_RF_STOP_AFTER_END;
    }
    return complete(db, lastSequence);
}

}  // namespace rv5c
