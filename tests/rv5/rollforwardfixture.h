// What the RV5 roll-forward tests share: dates in the stand-ins' clock, catalog texts, and a
// fixture whose mail server alpha keeps mail databases in KYVDB (with the mail stand-in's call
// log on) and which reads the RV5 pending file back.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "rv5/rv5envfixture.h"
#include "rv5/rv5pending.h"
#include "storage/storagedate.h"

namespace rv5engine {

// Seconds since the epoch of a local date and time (the stand-ins' clock).
inline time_t localSeconds(int year, int month, int day, int hour, int minute = 0) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_isdst = -1;
    return mktime(&parts);
}

inline dsDate_t storageDate(int year, int month, int day, int hour, int minute = 0) {
    dsDate_t date{};
    date.year = static_cast<uint16_t>(year);
    date.mon = static_cast<uint8_t>(month);
    date.day = static_cast<uint8_t>(day);
    date.hour = static_cast<uint8_t>(hour);
    date.min = static_cast<uint8_t>(minute);
    return date;
}

inline nfDate packedDate(int year, int month, int day, int hour, int minute = 0) {
    dsDate_t storage = storageDate(year, month, day, hour, minute);
    nfDate packed;
    dateDsdateToNfdate(&storage, &packed);
    return packed;
}

inline std::string catalogOf(int msgNum, const char* first = nullptr, const char* second = nullptr) {
    char text[4096];
    catalogText(text, sizeof text, msgNum, first, second);
    return text;
}

inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The mail server alpha, whose RV5-held databases in KYVDB are mail databases (the template's
// members are not): mail/a.qfb in MAILTS1, and more that a test adds.
class RollForwardFixture : public Rv5EnvFixture {
protected:
    void SetUp() override {
        Rv5EnvFixture::SetUp();
        if (HasFatalFailure()) return;
        setUpMailServer();
        if (HasFatalFailure()) return;
        telvadmin("set STANDIN_CallLog=1");
        emptyMailTableSpaces();
        telvadmin("rv5 create mail/a.qfb --group MAILTS1 --kb 64 --seed 1");
    }

    // The RV5 pending file of alpha: "NAME:kind" per entry, in file order.
    std::vector<std::string> pending() const {
        CLinkedList<S_qryRespBackupData> list;
        EXPECT_EQ(pdbGetRv5PendingDBList(list, "alpha", configFile().c_str(), nullptr, nullptr, false), 0);
        std::vector<std::string> names;
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
            char name[kRv5RestoreDbNameSize + 1];
            getRv5RestoreDbName(*entry, name, sizeof name);
            names.push_back(std::string(name) + ":" + std::to_string(rv5RestoreKind(*entry)));
        }
        return names;
    }
};

}  // namespace rv5engine
