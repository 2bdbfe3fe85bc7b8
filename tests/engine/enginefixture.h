// Fixture of the engine library's tests: the scratch installation of testutil/enginetree.h, the
// engine linked in. Set-up runs through the export wyqSetup, with output routines that keep
// every message.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent/options.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "engine/engineobjects.h"
#include "engine/wyqapi.h"
#include "testutil/enginetree.h"
#include "testutil/runcommand.h"
#include "testutil/scratchdir.h"

namespace enginetest {

// Messages the engine printed through its output routines, in order.
inline std::vector<std::string>& printed() {
    static std::vector<std::string> texts;
    return texts;
}
inline void keepPrinted(char* text) { printed().push_back(text != nullptr ? text : ""); }

// Calls of the test password callback and its scripted answers.
struct PwCall {
    short reason;
    int access;
    bool currentNull;
    std::string node;
    unsigned size;
};
struct PwScript {
    std::vector<std::string> answers;
    std::vector<PwCall> calls;
};
inline PwScript& pwScript() {
    static PwScript script;
    return script;
}
inline int scriptedPassword(short reason, int access, char* current, char* node, char* answer, unsigned size,
                            char*) {
    PwScript& script = pwScript();
    script.calls.push_back({reason, access, current == nullptr, node != nullptr ? node : "", size});
    answer[0] = '\0';
    if (!script.answers.empty()) {
        snprintf(answer, size + 1, "%s", script.answers.front().c_str());
        script.answers.erase(script.answers.begin());
    }
    return 0;
}

class EngineFixture : public EngineTreeFixture {
public:
    optionsInfo_s options;
    char msgBuffer[kWyqMsgBufferSize] = {};
    wyqSetupOut out{};
    int32_t setupRoom = kWyqMsgBufferSize;  // the room set-up is given

    void prepareTree() override {
        msgBuffer[0] = '\0';
        EngineTreeFixture::prepareTree();
        printed().clear();
        pwScript() = PwScript();
    }

    void TearDown() override {
        wyqTerm();
        EngineTreeFixture::TearDown();
    }

    // Runs wyqSetup with the arguments after the program name (a command and options unless
    // guiMode is 1) and the fixture's option record and message buffer.
    int setup(std::vector<std::string> arguments, int32_t guiMode = 0) {
        argStore = {"kyvtest"};
        for (const std::string& argument : arguments) argStore.push_back(argument);
        argPointers.clear();
        for (std::string& argument : argStore) argPointers.push_back(argument.data());
        wyqSetupIn in{};
        in.stVersion = 1;
        in.argc = static_cast<int32_t>(argPointers.size());
        in.argv = argPointers.data();
        in.guiMode = guiMode;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.outputFnP = keepPrinted;
        in.errorOutputFnP = keepPrinted;
        in.msgRoom = setupRoom;
        in.msgBuffer = msgBuffer;
        out = wyqSetupOut{};
        return wyqSetup(&in, &out);
    }

    std::string buffer() const { return msgBuffer; }

    // Appends one specification to a list.
    static void addName(CLinkedList<dbInfo_s>& list, const std::string& name) {
        dbInfo_s spec{};
        utCopy(spec.name, sizeof spec.name, name.c_str());
        list.addTail(spec);
    }

private:
    std::vector<std::string> argStore;
    std::vector<char*> argPointers;
};

}  // namespace enginetest
