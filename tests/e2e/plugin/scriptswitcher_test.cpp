// The plug-in end to end with a switcher that is a script (an administrator's wrapper that runs
// the real switcher): root's host starts the file it checked through its descriptor, and the
// script's interpreter reads that file; the service holds nothing of root's. A user's own host
// with a script of its own does the same. A script or program whose interpreter is missing is
// told so, never as a switcher that is not there.

#include <sys/stat.h>

#include <cerrno>

#include "e2e/plugin/plugininstall.h"
#include "testutil/loaderless.h"
#include "testutil/recordingprograms.h"

namespace plugintest {
namespace {

class ScriptSwitcher : public PluginInstall {
protected:
    // The service held at its first logon to the storage server, looked at there: the processes
    // servicesOf found, and the descriptors of root's that the first holds (rootsDescriptors; pause:
    // the marker the service makes and waits on).
    std::function<void(const std::string&)> holdAtLogon(const std::string& pause, std::vector<ServiceProcess>* held,
                                                        std::vector<std::string>* roots) const {
        return [this, pause, held, roots](const std::string&) {
            if (!held->empty() || !fs::exists(pause)) return;
            *held = servicesOf(s);
            if (!held->empty()) *roots = rootsDescriptors(held->front());
            fs::remove(pause);
        };
    }
    // The descriptors of the service that are root's: what they name, besides /dev/null (a
    // descriptor is root's when the file, pipe or socket it reaches is root's).
    static std::vector<std::string> rootsDescriptors(const ServiceProcess& service) {
        std::vector<std::string> found;
        for (const std::string& fd : service.fds) {
            const std::string number = fd.substr(0, fd.find(' ')), target = fd.substr(fd.find(' ') + 1);
            struct stat st {};
            const std::string link = "/proc/" + std::to_string(service.pid) + "/fd/" + number;
            if (stat(link.c_str(), &st) != 0) {
                found.push_back(fd + " (cannot be looked at: " + strerror(errno) + ")");
                continue;
            }
            if (st.st_uid == 0 && target != "/dev/null") found.push_back(fd);
        }
        return found;
    }
};

// Root's host in the README's layout with plugins/kyvswitch a script of root's (0755) that runs
// the real switcher kept in a folder of root's: the session completes; the script's interpreter
// read the file checked through the descriptor it was given (/dev/fd/<n>, which it records); and
// the service, held at its first logon, holds no descriptor of root's (the script's own descriptor
// ends at the switcher, which closes every descriptor above 2). A script whose interpreter does
// not exist, and a compiled switcher whose loader does not exist, end the start with 5607 and say
// so. (Before, each session failed with "Unable to create child process for WYQ plugin, errno =
// 2.")
TEST_F(ScriptSwitcher, RootsHostRunsASwitcherThatIsAScriptThroughTheFileItChecked) {
    const std::string switcher = host + "/plugins/kyvswitch", realFolder = s + "/realswitch";
    const std::string real = realFolder + "/kyvswitch", ran = s + "/switcher-ran", pause = logDir + "/pause-logon";
    fs::create_directories(realFolder);
    fs::copy_file(switcher, real);
    ASSERT_EQ(0, chmod(real.c_str(), 0755));
    const std::string refused = "The WYQ for Kyvora plugin's switcher " + switcher + " cannot be started: ";
    const struct Row {
        const char* what;
        std::string script;   // the switcher's content ("": the real switcher without its loader)
        std::string message;  // init's message ("": the session completes)
    } rows[] = {
        {"a script that runs the real switcher", "#!/bin/sh\necho \"$0\" >'" + ran + "'\nexec '" + real + "' \"$@\"\n",
         ""},
        {"a script whose interpreter does not exist", "#!/nonexistent/kyv-shell\nexec '" + real + "' \"$@\"\n",
         refused + "its interpreter /nonexistent/kyv-shell was not found.\\n"},
        {"a compiled switcher whose loader does not exist", "", refused + "its interpreter was not found.\\n"},
    };
    writeStartupEnv("QRT_STANDIN_FAULTS=qrtInitEx#1^" + pause + "\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(switcher);
        fs::remove(ran);
        if (row.script.empty()) {
            ASSERT_TRUE(writeLoaderlessCopy(real, switcher));
        } else {
            std::ofstream(switcher) << row.script;
            ASSERT_EQ(0, chmod(switcher.c_str(), 0755));
        }
        const bool completes = row.message.empty();
        std::vector<ServiceProcess> held;
        std::vector<std::string> roots;
        const Run run =
            pihost(completes ? start() + "query 2\n" + finish()
                             : "queryapp\ninit config=" + prefs + " service-dir=" + s + "\nexpect rc=5607\nterminate\n",
                   holdAtLogon(pause, &held, &roots), 120);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ(row.message, field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        if (!completes) {
            EXPECT_TRUE(held.empty());
            continue;
        }
        EXPECT_EQ(0u, readText(ran).find("/dev/fd/")) << readText(ran);
        ASSERT_EQ(1u, held.size()) << run.out;
        EXPECT_EQ(mail.uid, held[0].euid);
        EXPECT_EQ(std::vector<std::string>(), roots);
    }
    writeStartupEnv("");
}

// Root's host in the README's layout, with the mail user's own programs named date and sh (the
// mail user's, 0755) in the ini folder, each recording who ran it before it runs the system's
// program of its name; the start program records its PATH and runs date by its name. Whatever
// root runs before kyvswitch takes on the mail user (a wrapper script of root's that runs date by
// its name, one whose first line is "#!/usr/bin/env sh", the compiled switcher) searches only
// root's folders: none of the mail user's programs runs as root, and the wrapper's PATH does not
// name the ini folder. The session completes, and the service's PATH begins with the ini folder,
// so the start program finds the mail user's date first and runs it as the mail user, also where
// the host's own environment names a service search path (the switcher gets the plug-in's
// alone). (Before, the wrapper ran the mail user's date, and env the mail user's sh, as root.)
TEST_F(ScriptSwitcher, NothingOfTheMailUsersRunsAsRootBeforeTheTakeOnAndTheServiceFindsTheIniFolderFirst) {
    const std::string switcher = host + "/plugins/kyvswitch", realFolder = s + "/realswitch";
    const std::string real = realFolder + "/kyvswitch", ran = logDir + "/mail-programs-ran";
    const std::string switcherPath = s + "/switcher-path", servicePath = logDir + "/service-path";
    fs::create_directories(realFolder);
    fs::copy_file(switcher, real);
    ASSERT_EQ(0, chmod(real.c_str(), 0755));
    ASSERT_TRUE(writeRecordingPrograms(data, {"date", "sh"}, ran, mail.uid, mail.gid));
    EXPECT_TRUE(replaceStartProgram(*this, "echo \"$PATH\" >'" + servicePath + "'\ndate >/dev/null\nexec '" + client +
                                               "/qrtkyvp' \"$@\"\n"));
    const std::string wrapperBody =
        "echo \"$PATH\" >'" + switcherPath + "'\ndate >/dev/null\nexec '" + real + "' \"$@\"\n";
    const struct Row {
        const char* what;
        std::string script;       // the switcher's content ("": the compiled switcher)
        std::string environment;  // more of the host's environment
    } rows[] = {
        {"a wrapper script that runs date by its name", "#!/bin/sh\n" + wrapperBody, ""},
        {"a wrapper script whose first line is #!/usr/bin/env sh", "#!/usr/bin/env sh\n" + wrapperBody, ""},
        {"the compiled switcher", "", ""},
        {"the compiled switcher, the host's environment naming a service path of its own", "",
         "KYVSWITCH_SERVICE_PATH=/nowhere"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        environment = row.environment;
        fs::remove(switcher);
        for (const std::string& record : {ran, switcherPath, servicePath}) fs::remove(record);
        // Written by whoever runs one of the mail user's programs: root too, where it would.
        ASSERT_TRUE(writeFile(ran, "", 0666));
        ASSERT_EQ(0, chmod(ran.c_str(), 0666));
        if (row.script.empty()) {
            ASSERT_TRUE(copyFile(real, switcher, 0755));
        } else {
            ASSERT_TRUE(writeFile(switcher, row.script, 0755));
        }
        ASSERT_EQ(0, chmod(switcher.c_str(), 0755));
        const Run run = pihost(start() + "query 2\n" + finish(), nullptr, 120);
        EXPECT_EQ(0, run.status) << run.out;
        EXPECT_EQ("", field(run.out, "CALL piKyvInitUNX", "msg")) << run.out;
        EXPECT_NE(std::string::npos, run.out.find("CALL piKyvTermUNX rc=0")) << run.out;
        EXPECT_EQ("date " + std::to_string(mail.uid) + "\n", readText(ran)) << run.out;
        if (!row.script.empty()) {
            const std::string wrapperPath = readText(switcherPath);
            EXPECT_FALSE(wrapperPath.empty());
            EXPECT_EQ(std::string::npos, wrapperPath.find(data)) << wrapperPath;
        }
        EXPECT_EQ(0u, readText(servicePath).find(data + ":")) << readText(servicePath);
        EXPECT_EQ(std::string::npos, readText(servicePath).find("/nowhere")) << readText(servicePath);
    }
    environment.clear();
    putBackStartProgram(*this);
}

// The user's own host (pihost run as the mail user, from a host folder of its own) with a
// switcher of its own that is a script running the real switcher: the host opens it by its name
// and starts it through that descriptor; the session completes, and the script ran through
// /dev/fd/<n>. (Before, the start failed with "errno = 2".) The service's PATH begins with the
// ini folder here too, where the switcher changes no ids.
TEST_F(ScriptSwitcher, AUsersOwnHostRunsItsOwnScriptSwitcher) {
    const std::string userHost = s + "/userhost", plugins = userHost + "/plugins", runs = s + "/userruns";
    const std::string ran = runs + "/switcher-ran", servicePath = runs + "/service-path";
    fs::create_directories(plugins);
    fs::create_directories(runs);
    EXPECT_TRUE(replaceStartProgram(*this, "echo \"$PATH\" >'" + servicePath + "'\nexec '" + client +
                                               "/qrtkyvp' \"$@\"\n"));
    fs::copy_file(host + "/plugins/libPiKYV.so", plugins + "/libPiKYV.so");
    fs::copy_file(host + "/plugins/kyvswitch", plugins + "/realswitch");
    std::ofstream(plugins + "/kyvswitch")
        << "#!/bin/sh\necho \"$0\" >'" << ran << "'\nexec '" << plugins << "/realswitch' \"$@\"\n";
    ASSERT_EQ(0, chmod((plugins + "/kyvswitch").c_str(), 0755));
    ASSERT_EQ(0, chmod((plugins + "/realswitch").c_str(), 0755));
    giveToMail(userHost);
    giveToMail(runs);
    std::ofstream(runs + "/script") << start() + "query 2\n" + finish();
    const std::string command =
        "cd '" + runs + "' && " +
        asMailUser(std::string(PIHOST_PATH) + " --host-dir '" + userHost + "' --timeout 120 --out '" + runs +
                   "/script.out' -f '" + runs + "/script' >'" + runs + "/script.stdout' 2>&1");
    const int status = proctest::runWatched(command, nullptr);
    const std::string out = readText(runs + "/script.out");
    EXPECT_EQ(0, status) << out << readText(runs + "/script.stdout");
    EXPECT_EQ("", field(out, "CALL piKyvInitUNX", "msg")) << out;
    EXPECT_NE(std::string::npos, out.find("CALL piKyvOpenUNX rc=0 openRc=0 msg=\"\"\n")) << out;
    EXPECT_EQ(0u, readText(ran).find("/dev/fd/")) << readText(ran);
    EXPECT_EQ(0u, readText(servicePath).find(data + ":")) << readText(servicePath);
    putBackStartProgram(*this);
}

}  // namespace
}  // namespace plugintest
