// Fixture of the discovery tests: the mail stand-in's data directory (server "alpha", call log
// on) with the process's mail objects set up, and one discovery run's inputs and results.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "common/ut/bounded.h"
#include "mailapi/mailfixture.h"
#include "query/querykyv.h"

namespace discoverytest {

using namespace mailtest;

// The inputs and results of one discovery run (list form).
struct Discovery {
    CLinkedList<dbInfo_s> specs;
    KyvServerInfo_t server{};
    CLinkedList<KyvDbInfo_t*> results{freeKyvDbInfo};
    int rc = -1;
    std::string message;

    void addSpecs(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name);
            specs.addTail(spec);
        }
    }
    // The relative names of the results, in list order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (KyvDbInfo_t** record = results.getFirst(); record != nullptr; record = results.getNext(record))
            out.push_back((*record)->relativeName != nullptr ? (*record)->relativeName : "(null)");
        return out;
    }
    // The record of that relative name, or null.
    const KyvDbInfo_t* find(const std::string& name) const {
        for (KyvDbInfo_t** record = results.getFirst(); record != nullptr; record = results.getNext(record))
            if ((*record)->relativeName != nullptr && name == (*record)->relativeName) return *record;
        return nullptr;
    }
};

struct Filters {
    int subDir = 0;
    int logFilter = KYV_LOGFILTER_ALL;
    int queryType = AGTQUERY_FIND_DBS_ONLY;
    int dbKind = KYV_DBKIND_QFB;
};

class DiscoveryFixture : public MailFixture {
protected:
    // Runs the list form through ProcessRequest (the request initialises the runtime itself).
    void discover(Discovery& run, std::initializer_list<const char*> specs, Filters filters = {}) {
        run.addSpecs(specs);
        DKyvQueryEri request(&run.specs, &run.server, &run.results, filters.subDir, filters.logFilter,
                             filters.queryType, filters.dbKind, 0, nullptr, nullptr, nullptr, nullptr);
        run.rc = request.ProcessRequest();
        run.message = request.GetMessageBuffer();
    }
    // A fresh data directory made by "telvadmin init" with these arguments.
    void reinit(const std::string& args) {
        std::filesystem::remove_all(dir);
        admin("init --server alpha " + args);
    }
};

// The 16 bytes of an instance identifier as lower-case hexadecimal digits.
inline std::string hexOf(const UNIVERSALDOCID& id) {
    std::string out;
    char digits[3];
    for (uint8_t byte : id.Bytes) {
        utFormat(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

inline uint64_t microsOf(const TSTAMP& stamp) {
    return (static_cast<uint64_t>(stamp.Innards[1]) << 32) | stamp.Innards[0];
}

}  // namespace discoverytest
