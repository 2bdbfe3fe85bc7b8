// Fixture of the tests that read RV5 backup groups: the RV5 test environment with one storage
// session logged on to the store, the database file space of the mail server "alpha"
// registered, and helpers that write backup groups as the RV5 backup does (leaders and members
// with their rv5ObjInfo_s) and describe query results.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/ut/bounded.h"
#include "rv5/rv5envfixture.h"
#include "formats/rv5objinfo.h"
#include "storage/filespace.h"
#include "storage/qrtapiseam.h"

namespace rv5engine {

// While it lives, group-member queries cannot begin: the storage client answers code.
class MemberQueryFault {
public:
    explicit MemberQueryFault(int16_t code) : real_(QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP) {
        realBegin() = real_;
        faultCode() = code;
        QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = [](uint32_t handle, qrtQueryType type,
                                                              void* record) -> int16_t {
            if (type == QRT_QUERY_GROUP_MEMBERS) return faultCode();
            return realBegin()(handle, type, record);
        };
    }
    ~MemberQueryFault() { QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = real_; }

private:
    static qrtBeginQuery_t& realBegin() {
        static qrtBeginQuery_t fn = nullptr;
        return fn;
    }
    static int16_t& faultCode() {
        static int16_t code = 0;
        return code;
    }
    qrtBeginQuery_t real_;
};

class Rv5GroupFixture : public Rv5EnvFixture {
protected:
    static constexpr const char* kServer = "alpha";  // the mail stand-in template's server
    typedef CLinkedList<S_qryRespBackupData> Results;

    uint32_t handle = 0;
    char msg[2303] = {};

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        if (HasFatalFailure()) return;
        ApiSessInfo sessInfo;
        ASSERT_EQ(gQrtApiObjP->Logon(&status, &sessInfo, &handle), 0);
        char fs[] = "/alpha.KYVDBS";
        char type[] = "KyvoraData";
        qrtFSAttr attr{};
        ASSERT_EQ(registerFs(&status, msg, handle, fs, type, attr), 0);
    }
    void TearDown() override {
        if (handle != 0) gQrtApiObjP->Logoff(&status, handle);
        Rv5EnvFixture::TearDown();
    }

    static S_qrtObjName objName(const std::string& hl, const std::string& ll) {
        S_qrtObjName name{};
        utCopy(name.fs, sizeof name.fs, "/alpha.KYVDBS");
        utCopy(name.hl, sizeof name.hl, hl.c_str());
        utCopy(name.ll, sizeof name.ll, ll.c_str());
        name.objType = QRT_OBJ_DIRECTORY;
        return name;
    }
    static ObjAttr attributes(rv5ObjInfo_s& info) {
        ObjAttr attr{};
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.objInfoLength = sizeof info;
        attr.objInfo = reinterpret_cast<char*>(&info);
        return attr;
    }
    // Opens the group of a leader of that kind (left open when keepOpen), with one member per
    // name. Leaders carry the RV5 database KYVDB and the class "mail"; each member carries the
    // title "title of <name>" and a size of 1024 bytes. Returns the leader's id.
    dsStruct64_t group(const std::string& hl, const std::string& ll, uint32_t kind,
                       const std::vector<std::string>& members, bool keepOpen = false) {
        rv5ObjInfo_s info{};
        info.objKind = kind;
        utCopy(info.rv5DbName, sizeof info.rv5DbName, kDatabase);
        utCopy(info.tsClass, sizeof info.tsClass, "mail");
        ObjAttr attr = attributes(info);
        S_qrtObjName leader = objName(hl, ll);
        dsStruct64_t leaderId{};
        char owner[1] = {};
        EXPECT_EQ(gQrtApiObjP->groupOpen(&status, handle, &leader, &attr, owner, &leaderId, 1), 0);
        for (const auto& member : members) {
            rv5ObjInfo_s memberInfo{};
            memberInfo.objKind = kRv5ObjKindMember;
            memberInfo.objSize = 1024;
            utCopy(memberInfo.rv5DbName, kRv5TitleSize, ("title of " + member).c_str());
            ObjAttr memberAttr = attributes(memberInfo);
            S_qrtObjName memberName = objName(hl, "/" + member);
            EXPECT_EQ(gQrtApiObjP->groupAdd(&status, handle, &memberName, &memberAttr, leaderId, QRT_MEMBER_MEMBER), 0);
        }
        unsigned short reason = 0;
        if (!keepOpen) {
            EXPECT_EQ(gQrtApiObjP->groupClose(&status, handle, &leader, &reason), 0);
        }
        return leaderId;
    }
    // A table-space backup of a space with its members.
    void tableSpaceBackup(const std::string& space, const std::vector<std::string>& members) {
        group("/INST1/KYVDB/TSP", "/" + space, kRv5ObjKindTableSpace, members);
    }
    // A full backup with its table spaces (name, members).
    void fullBackup(const std::vector<std::pair<std::string, std::vector<std::string>>>& spaces) {
        dsStruct64_t fullId = group("/INST1/FULL", "/KYVDB", kRv5ObjKindFull, {}, true);
        S_qrtObjName fullName = objName("/INST1/FULL", "/KYVDB");
        for (const auto& space : spaces) {
            dsStruct64_t spaceId = group("/INST1/KYVDB/FULL", "/" + space.first, kRv5ObjKindTableSpace, space.second);
            qrtGetList list{};
            list.stVersion = QRT_GETLIST_VERSION;
            list.numObjId = 1;
            list.objId = &spaceId;
            EXPECT_EQ(gQrtApiObjP->groupAssign(&status, handle, &fullName, fullId, QRT_MEMBER_MEMBER, &list), 0);
        }
        unsigned short reason = 0;
        EXPECT_EQ(gQrtApiObjP->groupClose(&status, handle, &fullName, &reason), 0);
    }

    // The mail stand-in's fast copies (its call log's arguments and result after the name).
    std::vector<std::string> fastCopies() const {
        std::vector<std::string> copies;
        std::istringstream in(ScratchDir::read(dataDir() + "/.standin/calls.log"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find("QFBRV5FastCopy ");
            if (at != std::string::npos) copies.push_back(line.substr(at + strlen("QFBRV5FastCopy ")));
        }
        return copies;
    }

    // "hl ll kind" of each record, in list order.
    static std::vector<std::string> describe(const Results& results) {
        std::vector<std::string> lines;
        for (S_qryRespBackupData* record = results.getFirst(); record != nullptr; record = results.getNext(record)) {
            rv5ObjInfo_s info;
            memcpy(&info, record->objInfo, sizeof info);
            lines.push_back(std::string(record->objName.hl) + " " + record->objName.ll + " " +
                            std::to_string(info.objKind));
        }
        return lines;
    }
};

}  // namespace rv5engine
