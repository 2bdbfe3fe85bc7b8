// kyvinstall itself, run as root in a private mount namespace: a tmpfs over /opt and an
// overlay over /usr/lib give it its real default folders, with the client, the mail stand-in,
// the storage stand-in and the catalog installed where it looks for them, while nothing
// outside the test's process changes. Each run replays a response file (or is typed on a
// pseudo-terminal), and the test reads what it made: the user folder, its files, modes and
// owners, and the links. The end-to-end case then runs the client as the mail server's user
// from the profile and links that kyvinstall made.
#include <gtest/gtest.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "setupfixture.h"
#include "testutil/accessacl.h"
#include "testutil/ptychild.h"
#include "testutil/runcommand.h"
#include "testutil/serviceprocesses.h"

namespace {

namespace fs = std::filesystem;

const std::string kClientDir = "/opt/selkar/vkr/client/kyvora/bin";
const std::string kMailLibDir = "/opt/orvex/pemra/telva/latest/linux";
const std::string kMailBinDir = "/opt/orvex/pemra/bin";
const std::string kDataDir = "/opt/orvex/pemra/data";
const std::string kApiDir = "/opt/selkar/vkr/client/api/bin";
const std::string kSysOptDir = "/opt/selkar/vkr/client/ba/bin";
const std::string kHostDir = kSysOptDir;  // the storage product's client program, with its plug-ins
const std::string kInstaller = "/opt/kyvinstall/kyvinstall";
const std::string kMailUser = "kyvmail";
const std::string kOtherUser = "kyvother";
const std::string kUserDir = kClientDir + "/kyvqrtc_kyvmail";

// Answers of a run, question by question.
const std::string kFindAll =  // client, mail library, ini file (typed), storage library
    "y\ny\n" + kDataDir + "\ny\n";
const std::string kNoStanza = "n\n";
const std::string kStanzaVault2 = "y\ny\n1\ny\n";  // use a stanza, qrt.sys found, number 1, confirmed
const std::string kNoRv5 = "n\n";
const std::string kBaseIsClientDir = "y\n";
const std::string kPlainRun = kFindAll + kNoStanza + kNoRv5 + kBaseIsClientDir;

std::string fileText(const std::string& path) { return ScratchDir::read(path); }

// The user's ids, made with useradd when missing; false when that is not possible. Tests run
// side by side may add the same user at once: one of them finds the user database locked and
// tries again.
bool systemUser(const std::string& name, uid_t* uid, gid_t* gid) {
    struct passwd* entry = getpwnam(name.c_str());
    for (int attempt = 0; entry == nullptr && attempt < 50; ++attempt) {
        if (attempt > 0) usleep(100000);
        (void)runCommand("useradd --system --no-create-home --shell /usr/sbin/nologin " + name);
        entry = getpwnam(name.c_str());
    }
    if (entry == nullptr) return false;
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Owner ownerOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
    return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

std::string linkText(const std::string& path) {
    std::error_code error;
    return fs::is_symlink(path, error) ? fs::read_symlink(path, error).string() : std::string("(no link)");
}

class Installation : public SetupFixture {
protected:
    uid_t mailUid = 0, otherUid = 0;
    gid_t mailGid = 0, otherGid = 0;
    std::string overlayArea;
    bool mounted = false;

    void SetUp() override {
        SetupFixture::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "kyvinstall's runs need root";
        if (unshare(CLONE_NEWNS) != 0)
            GTEST_SKIP() << "no private mount namespace can be made: " << std::strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        if (mount("kyvtest", "/opt", "tmpfs", 0, "mode=0755") != 0)
            GTEST_SKIP() << "no tmpfs over /opt: " << std::strerror(errno);
        mounted = true;
        overlayArea = scratch.file("overlay");
        fs::create_directories(overlayArea);
        ASSERT_EQ(mount("kyvtest", overlayArea.c_str(), "tmpfs", 0, "mode=0700"), 0) << std::strerror(errno);
        fs::create_directories(overlayArea + "/upper");
        fs::create_directories(overlayArea + "/work");
        const std::string options =
            "lowerdir=/usr/lib,upperdir=" + overlayArea + "/upper,workdir=" + overlayArea + "/work";
        if (mount("overlay", "/usr/lib", "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "no overlay over /usr/lib: " << std::strerror(errno);
        if (!systemUser(kMailUser, &mailUid, &mailGid) || !systemUser(kOtherUser, &otherUid, &otherGid))
            GTEST_SKIP() << "the users " << kMailUser << " and " << kOtherUser << " cannot be made";
        installProducts();
    }
    void TearDown() override {
        if (mounted) {
            umount2("/usr/lib", MNT_DETACH);
            umount2(overlayArea.c_str(), MNT_DETACH);
            umount2("/opt", MNT_DETACH);
        }
        SetupFixture::TearDown();
    }

    static void copy(const std::string& from, const std::string& to, mode_t mode) {
        fs::create_directories(fs::path(to).parent_path());
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        ASSERT_EQ(chmod(to.c_str(), mode), 0);
    }

    // Everything where a real installation has it: the client with its catalog and service, the
    // mail server's library, start script and data folder (its ini file owned by the mail user),
    // the storage client's library behind the system's link, its system options file, and the
    // engine on the loader's default path.
    void installProducts() {
        copy(KYVQRTC_PATH, kClientDir + "/kyvqrtc", 0755);
        copy(QRTKYVP_PATH, kClientDir + "/qrtkyvp", 0755);
        copy(std::string(KYV_CATALOG_DIR) + "/en_US/wyqk.cat", kClientDir + "/en_US/wyqk.cat", 0644);
        copy(KYVINSTALL_PATH, kInstaller, 0755);
        copy(std::string(KYV_CATALOG_DIR) + "/en_US/wyqk.cat", "/opt/kyvinstall/en_US/wyqk.cat", 0644);
        copy(MAIL_STANDIN_PATH, kMailLibDir + "/libtelva.so", 0755);
        copy(MAIL_STARTUP_SCRIPT, kMailBinDir + "/tools/startup", 0755);
        copy(STORAGE_STANDIN_PATH, kApiDir + "/libApiKV.so", 0755);
        copy(ENGINE_PATH, "/usr/lib/libWyqKYV.so", 0755);
        fs::create_symlink(kApiDir + "/libApiKV.so", "/usr/lib/libApiKV.so");
        copy(std::string(SETUP_FIXTURES_DIR) + "/qrt.sys", kSysOptDir + "/qrt.sys", 0644);
        makeIni(kDataDir, mailUid, mailGid);
    }
    // Takes away what an earlier run (or case) made and installs the products again.
    void freshInstallation() {
        for (const auto& entry : fs::directory_iterator("/opt")) fs::remove_all(entry.path());
        fs::remove("/usr/lib/libApiKV.so");
        fs::remove("/usr/lib/libWyqKYV.so");
        installProducts();
    }
    static void makeIni(const std::string& dir, uid_t uid, gid_t gid) {
        fs::create_directories(dir);
        const std::string ini = dir + "/telva.ini";
        std::ofstream(ini) << "TRANSLOG_Path=translog\n";
        ASSERT_EQ(chown(ini.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
    }

    // Runs kyvinstall from its folder (where its catalog is) with arguments (redirections
    // included), a clean environment with path as PATH (and the settings of environment),
    // and runAs (a command prefix that changes the user) in front; its output, and its exit
    // status in *status.
    static std::string runInstaller(const std::string& arguments, int* status,
                                    const std::string& path = "/usr/bin:/bin", const std::string& runAs = "",
                                    const std::string& from = "/opt/kyvinstall", const std::string& environment = "") {
        // A run that waits for ever is ended (and fails its test) instead of holding the suite.
        return runCommand("cd " + from + " && " + runAs + " timeout 120 env -i " + environment + " PATH=" + path + " " +
                              kInstaller + " " + arguments,
                          status);
    }
    // In a child on a terminal (PtyChild): runs kyvinstall from its folder in a clean environment,
    // with the response file when one is named. Returns only when it cannot be started.
    static int execInstaller(const std::string& response = "") {
        if (chdir("/opt/kyvinstall") != 0) return 99;
        char* const argv[] = {const_cast<char*>(kInstaller.c_str()),
                              response.empty() ? nullptr : const_cast<char*>(response.c_str()), nullptr};
        char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
        execve(kInstaller.c_str(), argv, envp);
        return 98;
    }
    // Runs kyvinstall with a response file holding answers.
    std::string install(const std::string& answers, int* status, const std::string& path = "/usr/bin:/bin") {
        return runInstaller(scratch.write("response", answers) + " </dev/null", status, path);
    }
    // The same, expecting a normal end.
    std::string installOk(const std::string& answers) {
        int status = -1;
        const std::string output = install(answers, &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_NE(output.find(message(5995)), std::string::npos) << output;
        return output;
    }
    static bool has(const std::string& output, const std::string& text) {
        return output.find(text) != std::string::npos;
    }
    // Runs the test variant of kyvinstall with a response file holding answers, held once the
    // user folder's file heldAt is written, before its mode and owner are set: whileHeld acts
    // then, and the run goes on. False in *held when the run ended without being held there.
    std::string installHeld(const std::string& answers, const std::string& heldAt,
                            const std::function<void()>& whileHeld, int* status, bool* held) {
        copy(KYVINSTALL_HELD_PATH, kInstaller, 0755);
        const std::string marker = "/opt/held-marker";
        const std::string arguments = scratch.write("response", answers) + " </dev/null";
        std::atomic<bool> ended{false};
        std::string output;
        std::thread run([&] {
            output = runInstaller(arguments, status, "/usr/bin:/bin", "", "/opt/kyvinstall",
                                  "KYVINSTALL_HOLD=" + heldAt + ":" + marker);
            ended = true;
        });
        // The run makes the marker at the point and stands still until it is gone.
        while (!ended && !fs::exists(marker)) usleep(1000);
        *held = fs::exists(marker);
        if (*held) {
            whileHeld();
            fs::remove(marker);
        }
        run.join();
        return output;
    }
    // The names in folder that begin with prefix.
    static std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
        }
        return names;
    }

    // The storage product's client program with the plug-in, in its folder.
    static void installHost() {
        copy(PIHOST_PATH, kHostDir + "/pihost", 0755);
        copy(PLUGIN_PATH, kHostDir + "/plugins/libPiKYV.so", 0755);
        copy(KYVSWITCH_PATH, kHostDir + "/plugins/kyvswitch", 0755);
    }
    // Runs pihost (as root) on the script named name holding calls, in a clean environment
    // (the service inherits it: the mail server's library folder reaches its loader's path only
    // through the start script); the service processes of serviceDir seen meanwhile are added
    // to *seen. pihost's lines, and its exit status in *status.
    static std::string runHost(const std::string& name, const std::string& calls, const std::string& serviceDir,
                               int* status, std::vector<proctest::ServiceProcess>* seen) {
        const std::string scriptFile = "/opt/" + name, out = scriptFile + ".out";
        std::ofstream(scriptFile) << calls;
        *status = proctest::runWatched(
            "cd / && env -i PATH=/usr/bin:/bin TZ=UTC ASAN_OPTIONS=detect_leaks=0 " + kHostDir + "/pihost --host-dir " +
                kHostDir + " --timeout 120 --out " + out + " -f " + scriptFile + " >" + out + ".stdout 2>&1",
            [seen, &serviceDir]() {
                for (const proctest::ServiceProcess& service : proctest::servicesOf(serviceDir)) {
                    bool known = false;
                    for (const proctest::ServiceProcess& one : *seen) known = known || one.pid == service.pid;
                    if (!known) seen->push_back(service);
                }
            });
        return fileText(out) + fileText(out + ".stdout");
    }
    // The start of a host script: identification, and a session's start with the preferences
    // file of userDir, its service working there.
    static std::string sessionStart(const std::string& userDir) {
        return "queryapp\ninit config=" + userDir + "/kyvqrt.cfg service-dir=" + userDir + "\n";
    }
    // A service as kyvinstall's links start it: the client folder's program, started by the
    // library folder's name that the start script gives it, as the user.
    static void expectServiceAs(const proctest::ServiceProcess& service, uid_t uid, gid_t gid) {
        EXPECT_EQ(service.exe, kClientDir + "/qrtkyvp");
        EXPECT_EQ(service.program, kMailBinDir + "/../telva/latest/linux/qrtkyvp");
        EXPECT_EQ(service.uid, uid);
        EXPECT_EQ(service.euid, uid);
        EXPECT_EQ(service.gid, gid);
    }
};

TEST_F(Installation, NonRootIsRefusedAndNothingIsTouched) {
    int status = -1;
    const std::string response = "/opt/kyvinstall/response";
    ASSERT_EQ(chmod("/opt/kyvinstall", 0777), 0);
    const std::string output = runInstaller(response + " </dev/null", &status, "/usr/bin:/bin",
                                            "setpriv --reuid=65534 --regid=65534 --clear-groups");
    EXPECT_EQ(status, 8) << output;
    EXPECT_TRUE(has(output, message(6014))) << output;
    EXPECT_FALSE(has(output, message(5996))) << output;
    EXPECT_FALSE(fs::exists(response));
    EXPECT_EQ(ownerOf(kClientDir).uid, 0u);
    EXPECT_EQ(ownerOf(kClientDir + "/kyvqrtc").mode, 0755u);
    EXPECT_FALSE(fs::exists(kUserDir));
    EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc"), "(no link)");
}

// --help and -h print the usage and end with 0; a response file name that begins with "-" (an
// option mistyped) is refused. Neither makes a file of that name nor anything else.
TEST_F(Installation, HelpAndAResponseFileNameLikeAnOption) {
    const struct Case {
        const char* argument;
        int status;
        std::string text;
    } cases[] = {
        {"--help", 0, message(6060)},
        {"-h", 0, message(6060)},
        {"-x", 8, message(6061, "-x", "-x")},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string output = runInstaller(std::string(c.argument) + " </dev/null", &status);
        EXPECT_EQ(status, c.status) << c.argument << ": " << output;
        EXPECT_TRUE(has(output, c.text)) << c.argument << ": " << output;
        EXPECT_FALSE(fs::exists("/opt/kyvinstall/" + std::string(c.argument))) << c.argument;
        EXPECT_FALSE(fs::exists(kUserDir)) << c.argument;
        EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc"), "(no link)") << c.argument;
    }
}

TEST_F(Installation, StorageLibraryLinkIsChecked) {
    const struct Case {
        const char* what;
        int status;
        int message;  // 0: none of 5984, 5985, 5986
    } cases[] = {
        {"missing", 8, 5984},
        {"regular file", 8, 5985},
        {"relative link", 0, 0},
        {"other library found on PATH", 0, 5986},
    };
    for (const Case& one : cases) {
        const std::string what = one.what;
        fs::remove("/usr/lib/libApiKV.so");
        fs::remove_all(kUserDir);
        if (what == "regular file") copy(STORAGE_STANDIN_PATH, "/usr/lib/libApiKV.so", 0755);
        if (what == "relative link")
            fs::create_symlink("../../" + kApiDir.substr(1) + "/libApiKV.so", "/usr/lib/libApiKV.so");
        if (what == "other library found on PATH") {
            fs::create_symlink(kApiDir + "/libApiKV.so", "/usr/lib/libApiKV.so");
            copy(STORAGE_STANDIN_PATH, "/opt/other/libApiKV.so", 0755);
        }
        int status = -1;
        std::string output;
        if (what == "other library found on PATH") {
            output = install(kPlainRun, &status, "/opt/other:/usr/bin:/bin");
        } else if (what == "missing") {
            // Not in /usr/lib: the administrator names the library's folder.
            output =
                install("y\ny\n" + kDataDir + "\n" + kApiDir + "\n" + kNoStanza + kNoRv5 + kBaseIsClientDir, &status);
        } else {
            output = install(kPlainRun, &status);
        }
        EXPECT_EQ(status, one.status) << what << ": " << output;
        if (one.message == 5984) {
            EXPECT_TRUE(has(output, message(5984, "/usr/lib/libApiKV.so"))) << output;
        }
        if (one.message == 5985) {
            EXPECT_TRUE(has(output, message(5985, "/usr/lib/libApiKV.so", std::strerror(EINVAL)))) << output;
            EXPECT_TRUE(has(output, message(5996))) << output;
        }
        if (one.message == 5986) {
            EXPECT_TRUE(has(output, message(5986, "libApiKV.so", "/opt/other/libApiKV.so"))) << output;
        }
        if (one.message == 0) {
            EXPECT_FALSE(has(output, "ZLD5986W")) << output;
        }
    }
}

// A plain run, no stanza: the user folder with its copy of the client, profile and preferences,
// owned by the ini file's owner, and the links into the mail server's folders.
TEST_F(Installation, PlainRunMakesTheUserFilesAndLinks) {
    const std::string output = installOk(kPlainRun);
    EXPECT_TRUE(has(output, message(5989, "kyvmail"))) << output;
    // Every value quoted for the shell; the alias's value is shell text itself.
    EXPECT_EQ(fileText(kUserDir + "/kyvmail.profile"), "export QRTI_LOG='" + kUserDir +
                                                           "'\n"
                                                           "export KYVI_DIR='" +
                                                           kClientDir +
                                                           "'\n"
                                                           "export KYVI_LOG='" +
                                                           kUserDir +
                                                           "'\n"
                                                           "export KYVI_CONFIG='" +
                                                           kUserDir +
                                                           "/kyvqrt.cfg'\n"
                                                           "alias kyvqrtc='kyvqrtc_kyvmail'\n"
                                                           "export PATH='" +
                                                           kMailBinDir + "':'" + kDataDir + "':\"$PATH\"\n");
    EXPECT_EQ(fileText(kUserDir + "/kyvqrt.cfg"), "VORNLOGDIR=" + kUserDir +
                                                      "\n"
                                                      "KYVI_DIR=" +
                                                      kClientDir +
                                                      "\n"
                                                      "LOGFILE=" +
                                                      kUserDir +
                                                      "/kyvqrt.log\n"
                                                      "TELVAINIPATH=" +
                                                      kDataDir +
                                                      "\n"
                                                      "KYVINSTALLPATH=" +
                                                      kMailBinDir + "\n");
    EXPECT_EQ(fileText(kUserDir + "/kyvqrtc"), fileText(KYVQRTC_PATH));
    EXPECT_FALSE(fs::exists(kUserDir + "/qrt.opt"));
    EXPECT_FALSE(fs::exists(kUserDir + "/qrt.sys.additions"));
    EXPECT_FALSE(has(output, "ZLD6025I")) << output;

    const struct Entry {
        std::string path;
        mode_t mode;
        bool users;  // the user's; else root's
    } entries[] = {
        // The client folder and its programs stay root's, as they were installed.
        {kClientDir, 0755, false},
        {kClientDir + "/kyvqrtc", 0755, false},
        {kUserDir + "/kyvqrtc", 0771, true},
        {kUserDir + "/kyvmail.profile", 0774, true},
        // Without the group's write right: the plug-in, as root, trusts it.
        {kUserDir + "/kyvqrt.cfg", 0754, true},
    };
    for (const Entry& entry : entries) {
        const Owner owner = ownerOf(entry.path);
        EXPECT_EQ(owner.uid, entry.users ? mailUid : 0u) << entry.path;
        EXPECT_EQ(owner.gid, entry.users ? mailGid : 0u) << entry.path;
        EXPECT_EQ(owner.mode, entry.mode) << entry.path;
    }
    EXPECT_EQ(ownerOf(kUserDir).uid, mailUid);

    const struct Link {
        std::string name;
        std::string target;
    } links[] = {
        {kMailLibDir + "/kyvqrtc", kClientDir + "/kyvqrtc"},
        {kMailLibDir + "/qrtkyvp", kClientDir + "/qrtkyvp"},
        {kMailBinDir + "/kyvqrtc", "tools/startup"},
        {kMailBinDir + "/qrtkyvp", "tools/startup"},
        {kMailLibDir + "/kyvqrtc_kyvmail", kUserDir + "/kyvqrtc"},
        {kMailBinDir + "/kyvqrtc_kyvmail", "tools/startup"},
    };
    for (const Link& link : links) {
        EXPECT_EQ(linkText(link.name), link.target) << link.name;
        EXPECT_TRUE(has(output, message(6012, link.name.c_str(), link.target.c_str()))) << link.name;
    }
}

// With a stanza: the options file and the two stanza files for the administrator to merge.
TEST_F(Installation, StanzaRunWritesTheStorageFiles) {
    const std::string output = installOk(kFindAll + kStanzaVault2 + "y\nRV5ADM\n" + kBaseIsClientDir);
    EXPECT_TRUE(has(output, "0   vault1\n1   vault2\n")) << output;
    EXPECT_EQ(fileText(kUserDir + "/qrt.opt"), "SERVERNAME vault2_kyvmail");
    EXPECT_EQ(fileText(kUserDir + "/qrt.sys.additions"),
              "SERVERNAME vault2_kyvmail\n   TCPSERVERADDRESS vault2.example\nPASSWORDACCESS   GENERATE\n"
              "PASSWORDDIR " +
                  kUserDir + "\nNODENAME kyvmail\n");
    EXPECT_EQ(fileText(kUserDir + "/qrt.sys.changed_entries"),
              "SE vault2\n   TCPSERVERADDRESS vault2.example\n   PASSWORDACCESS   prompt\nKYVNODE " + kUserDir +
                  "/kyvqrt.cfg\n");
    const std::string profile = fileText(kUserDir + "/kyvmail.profile");
    EXPECT_TRUE(has(profile, "export QRTI_CONFIG='" + kUserDir + "/qrt.opt'\n")) << profile;
    const std::string prefs = fileText(kUserDir + "/kyvqrt.cfg");
    EXPECT_TRUE(has(prefs, "VORNOPTFILE=" + kUserDir + "/qrt.opt\n")) << prefs;
    EXPECT_TRUE(has(prefs, "RV5USER=RV5ADM\n")) << prefs;
    EXPECT_TRUE(has(output, message(6026) + message(6028))) << output;
    EXPECT_TRUE(has(output, message(6039) + message(371) + message(6040))) << output;
    const std::string hint = "kyvqrtc query vorn -configfile=" + kUserDir + "/kyvqrt.cfg  -vornpwd=";
    EXPECT_TRUE(has(output, message(6025, (kSysOptDir + "/qrt.sys").c_str(), "kyvmail", hint.c_str()))) << output;
    EXPECT_EQ(fileText(kSysOptDir + "/qrt.sys"), fileText(std::string(SETUP_FIXTURES_DIR) + "/qrt.sys"));
}

// A second run: the links are already right, and an existing preferences file can be kept by
// making "kyvqrt.cfg2", which the profile then names.
TEST_F(Installation, SecondRunKeepsTheLinksAndOffersARename) {
    installOk(kPlainRun);
    std::ofstream(kUserDir + "/kyvqrt.cfg", std::ios::app) << "LOGPRUNE=7\n";
    const std::string before = fileText(kUserDir + "/kyvqrt.cfg");
    const std::string output = installOk(kPlainRun + "n\n");
    EXPECT_TRUE(has(output, message(6032, "kyvqrt.cfg", "kyvqrt.cfg2"))) << output;
    EXPECT_EQ(fileText(kUserDir + "/kyvqrt.cfg"), before);
    EXPECT_TRUE(has(fileText(kUserDir + "/kyvqrt.cfg2"), "TELVAINIPATH=" + kDataDir + "\n"));
    EXPECT_TRUE(has(fileText(kUserDir + "/kyvmail.profile"), "export KYVI_CONFIG='" + kUserDir + "/kyvqrt.cfg2'\n"));
    EXPECT_TRUE(has(output, message(6008, (kMailLibDir + "/kyvqrtc").c_str(), (kClientDir + "/kyvqrtc").c_str())));
    EXPECT_TRUE(has(output, message(6008, (kMailBinDir + "/kyvqrtc_kyvmail").c_str(), "tools/startup")));
}

// Every entry of a folder: a regular file by its contents (a long one by its length and a hash
// of them, so that a failure shows no binary), anything else by its kind.
std::map<std::string, std::string> folderEntries(const std::string& dir) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        std::string& shown = entries[name];
        if (entry.is_symlink() || !entry.is_regular_file()) {
            shown = entry.is_symlink() ? "(link)" : "(other)";
            continue;
        }
        shown = fileText(entry.path());
        if (shown.size() > 4096)
            shown = std::to_string(shown.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(shown));
    }
    return entries;
}

// A run that does not succeed, after its files were written, leaves the user's files as they
// were (here with a line the user added to each text file) and nothing beside them: the first
// installation's response file replayed on the installed machine (it has no answer for the
// existing preferences file), and runs refused at the link to the user's copy of the client.
TEST_F(Installation, ARunThatDoesNotSucceedLeavesTheUserFilesAsTheyWere) {
    const std::string stanzaRun = kFindAll + kStanzaVault2 + kNoRv5 + kBaseIsClientDir;
    const struct Case {
        const char* what;
        std::string firstRun;
        std::string secondRun;
        bool linkElsewhere;
        int endMessage;  // 6044 (lines read: 7) or 5996
    } cases[] = {
        {"the first run's response file replayed", kPlainRun, kPlainRun, false, 6044},
        {"the link to the copy refused", kPlainRun, kPlainRun + "y\nn\n", true, 5996},
        {"with a stanza, the link to the copy refused", stanzaRun, stanzaRun + "y\ny\nn\n", true, 5996},
    };
    const std::string copyLink = kMailLibDir + "/kyvqrtc_kyvmail";
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        fs::remove_all(kUserDir);
        fs::remove(copyLink);
        installOk(one.firstRun);
        for (const fs::directory_entry& entry : fs::directory_iterator(kUserDir))
            if (entry.path().filename() != "kyvqrtc") std::ofstream(entry.path(), std::ios::app) << "# the user's\n";
        if (one.linkElsewhere) {
            fs::remove(copyLink);
            fs::create_symlink("/elsewhere/kyvqrtc", copyLink);
        }
        const std::map<std::string, std::string> before = folderEntries(kUserDir);
        ASSERT_TRUE(has(before.at("kyvmail.profile"), "# the user's\n"));

        int status = -1;
        const std::string output = install(one.secondRun, &status);
        EXPECT_EQ(status, 8) << output;
        EXPECT_TRUE(has(output, one.endMessage == 6044 ? message(6044, 7) : message(5996))) << output;
        EXPECT_EQ(folderEntries(kUserDir), before) << output;
        if (one.linkElsewhere) {
            EXPECT_TRUE(has(output, message(6009, copyLink.c_str(), "/elsewhere/kyvqrtc",
                                            (kUserDir + "/kyvqrtc").c_str())))
                << output;
        }
    }
}

// A run killed after it wrote its files (at the question for the link to the user's copy)
// leaves the user's files as they were, at most with hidden copies beside them; the next run
// puts the new files in place and leaves no hidden copy.
TEST_F(Installation, AKilledRunLeavesTheUserFilesAndTheNextRunCompletesIt) {
    installOk(kPlainRun);
    std::ofstream(kUserDir + "/kyvmail.profile", std::ios::app) << "# the user's\n";
    const std::string copyLink = kMailLibDir + "/kyvqrtc_kyvmail";
    fs::remove(copyLink);
    fs::create_symlink("/elsewhere/kyvqrtc", copyLink);
    const std::map<std::string, std::string> before = folderEntries(kUserDir);

    PtyChild terminal;
    ASSERT_TRUE(terminal.start([]() { return execInstaller(); }));
    // Every answer up to the link's question (the preferences file overwritten): the run then
    // waits on the terminal, where it is killed.
    terminal.type(kPlainRun + "y\n");
    ASSERT_TRUE(terminal.waitFor(message(6009, copyLink.c_str(), "/elsewhere/kyvqrtc", (kUserDir + "/kyvqrtc").c_str())))
        << terminal.screen();
    kill(terminal.pid(), SIGKILL);
    EXPECT_EQ(terminal.finish(), -1);

    std::map<std::string, std::string> after = folderEntries(kUserDir);
    for (const auto& entry : before) EXPECT_EQ(after[entry.first], entry.second) << entry.first;

    int status = -1;
    const std::string output = install(kPlainRun + "y\ny\n", &status);
    EXPECT_EQ(status, 0) << output;
    after = folderEntries(kUserDir);
    std::vector<std::string> names;
    for (const auto& entry : after) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"kyvmail.profile", "kyvqrt.cfg", "kyvqrtc"}));
    EXPECT_FALSE(has(after["kyvmail.profile"], "# the user's")) << "the new profile is in place";
    EXPECT_TRUE(fileText(kUserDir + "/kyvqrtc") == fileText(KYVQRTC_PATH)) << "the copy of the client";
    EXPECT_EQ(linkText(copyLink), kUserDir + "/kyvqrtc");
}

TEST_F(Installation, LinkPointingElsewhereIsReplacedOnYes) {
    const struct Case {
        const char* answer;
        int status;
        const char* target;
    } cases[] = {{"y\n", 0, "/opt/selkar/vkr/client/kyvora/bin/kyvqrtc"}, {"n\n", 8, "/elsewhere/kyvqrtc"}};
    for (const Case& one : cases) {
        fs::remove(kMailLibDir + "/kyvqrtc");
        fs::create_symlink("/elsewhere/kyvqrtc", kMailLibDir + "/kyvqrtc");
        int status = -1;
        const std::string output = install(kFindAll + kNoStanza + one.answer + kNoRv5 + kBaseIsClientDir, &status);
        EXPECT_EQ(status, one.status) << output;
        EXPECT_TRUE(has(output, message(6009, (kMailLibDir + "/kyvqrtc").c_str(), "/elsewhere/kyvqrtc",
                                        (kClientDir + "/kyvqrtc").c_str())))
            << output;
        EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc"), one.target);
    }
}

// A response file that runs out, or holds an answer that is not accepted, ends the run with the
// number of lines read; one that runs out at the question for a further ini file ends normally.
TEST_F(Installation, ResponseFileThatEndsEarly) {
    const struct Case {
        std::string answers;
        int status;
        int linesRead;  // -1: a normal end
    } cases[] = {
        {"y\ny\n", 8, 2},     {kFindAll + kNoStanza, 8, 5},
        {"y\nmaybe\n", 8, 2}, {kFindAll + kStanzaVault2.substr(0, 4) + "7\n", 8, 7},
        {kPlainRun, 0, -1},
    };
    for (const Case& one : cases) {
        int status = -1;
        const std::string output = install(one.answers, &status);
        EXPECT_EQ(status, one.status) << one.answers << output;
        if (one.linesRead >= 0) {
            EXPECT_TRUE(has(output, message(6044, one.linesRead))) << output;
            EXPECT_FALSE(has(output, message(5996))) << output;
        } else {
            EXPECT_TRUE(has(output, message(5993))) << output;
            EXPECT_TRUE(has(output, message(5995))) << output;
        }
    }
}

// Without a response file every answer is typed; a folder without an ini file at the last
// question is told and the question asked again.
TEST_F(Installation, TypedRunAsksAgainForAFurtherIniFile) {
    int status = -1;
    const std::string typedAnswers = scratch.write("typed", kPlainRun + "/opt/nothing\n\n");
    const std::string output = runInstaller("<" + typedAnswers, &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(has(output, message(5993) + message(5994) + message(5995))) << output;
    EXPECT_TRUE(fs::exists(kUserDir + "/kyvmail.profile"));
}

// Each refusal says what was wrong before the question comes again or the run ends: an empty
// answer, a typed folder without the ini file or that is not there, an answer that is neither
// yes nor no, the end of the input; and a run from a folder without the catalog says in one
// line which file it looked for and where to run kyvinstall from.
TEST_F(Installation, RefusalsSayWhatWasWrong) {
    const std::string askIni = message(5983, "mail server ini file", "telva.ini");
    const std::string baseQuestion = message(6016, "kyvmail.profile", kClientDir.c_str()) + message(371);
    const std::string askBase = message(6017, "kyvmail.profile", kClientDir.c_str());
    const std::string inputEnded = message(131) + message(6065);
    const std::string failed = message(5996);
    const std::string upToBase = kFindAll + kNoStanza + kNoRv5;
    const std::string fromIni = kDataDir + "\ny\n" + kNoStanza + kNoRv5 + kBaseIsClientDir;
    const struct Case {
        const char* what;
        std::string from;  // the folder it runs in
        bool replayed;     // the answers from a response file; else typed on standard input
        std::string answers;
        int status;
        std::string shown;  // a part of the output, exactly
        bool alone;         // shown is the whole output
    } cases[] = {
        {"an empty answer for the ini file's folder", "/opt/kyvinstall", false, "y\ny\n\n", 8,
         askIni + message(6063, "mail server ini file", "telva.ini") + failed, false},
        {"a folder without telva.ini", "/opt/kyvinstall", false, "y\ny\n/opt/orvex/pemra\n" + fromIni, 0,
         askIni + message(6062, "/opt/orvex/pemra", "telva.ini") + askIni, false},
        {"a folder that is not there", "/opt/kyvinstall", false, "y\ny\n/opt/nothing\n" + fromIni, 0,
         askIni + message(6003, "/opt/nothing") + askIni, false},
        {"a replayed folder without telva.ini", "/opt/kyvinstall", true, "y\ny\n/opt/orvex/pemra\n", 8,
         askIni + message(6062, "/opt/orvex/pemra", "telva.ini") + message(6044, 3), false},
        {"an answer that is neither yes nor no", "/opt/kyvinstall", false, "y\nmaybe\ny\n" + fromIni, 0,
         message(371) + message(372, "Y, N") + message(371), false},
        {"an empty answer for the base folder", "/opt/kyvinstall", false, upToBase + "n\n\ny\n", 0,
         askBase + message(6064, kClientDir.c_str()) + baseQuestion, false},
        {"the input ends at the base folder's question", "/opt/kyvinstall", false, upToBase + "n\n", 8,
         askBase + inputEnded + failed, false},
        {"the input ends at a yes or no", "/opt/kyvinstall", false, upToBase, 8, baseQuestion + inputEnded + failed,
         false},
        {"run from a folder without the catalog", "/opt", false, "", 8,
         "kyvinstall cannot open its message catalog /opt/en_US/wyqk.cat (rc = 610). Run it from its own folder "
         "(/opt/kyvinstall), where en_US/wyqk.cat belongs.\n",
         true},
        {"run from /", "/", false, "", 8,
         "kyvinstall cannot open its message catalog /en_US/wyqk.cat (rc = 610). Run it from its own folder "
         "(/opt/kyvinstall), where en_US/wyqk.cat belongs.\n",
         true},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        freshInstallation();
        int status = -1;
        const std::string output =
            one.replayed ? runInstaller(scratch.write("response", one.answers) + " </dev/null", &status)
                         : runInstaller("<" + scratch.write("typed", one.answers), &status, "/usr/bin:/bin", "", one.from);
        EXPECT_EQ(status, one.status) << output;
        if (one.alone) {
            EXPECT_EQ(output, one.shown);
        } else {
            EXPECT_TRUE(has(output, one.shown)) << one.shown << "\n--- output:\n" << output;
        }
    }
}

TEST_F(Installation, ResponseFileThatCannotBeMadeEndsTheRun) {
    int status = -1;
    const std::string output = runInstaller("/opt/absent/response </dev/null", &status);
    EXPECT_EQ(status, 8) << output;
    EXPECT_TRUE(has(output, message(6043, "/opt/absent/response") + message(5996))) << output;
    EXPECT_FALSE(fs::exists(kUserDir));
}

// A second ini file named at the last question: its owner gets a user folder and links too, and
// the links made again are reported as already there.
TEST_F(Installation, SecondIniFileMakesASecondUserFolder) {
    makeIni("/opt/orvex/pemra/data2", otherUid, otherGid);
    const std::string output = installOk(kPlainRun + "/opt/orvex/pemra/data2\n" + kNoRv5 + kBaseIsClientDir);
    const std::string otherDir = kClientDir + "/kyvqrtc_kyvother";
    EXPECT_EQ(fileText(otherDir + "/kyvqrtc"), fileText(KYVQRTC_PATH));
    EXPECT_TRUE(has(fileText(otherDir + "/kyvother.profile"),
                    "export PATH='" + kMailBinDir + "':'/opt/orvex/pemra/data2':\"$PATH\"\n"));
    EXPECT_TRUE(has(fileText(otherDir + "/kyvqrt.cfg"), "TELVAINIPATH=/opt/orvex/pemra/data2\n"));
    EXPECT_EQ(ownerOf(otherDir + "/kyvqrt.cfg").uid, otherUid);
    EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.cfg").uid, mailUid);
    EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc_kyvother"), otherDir + "/kyvqrtc");
    EXPECT_EQ(linkText(kMailBinDir + "/kyvqrtc_kyvother"), "tools/startup");
    EXPECT_TRUE(has(output, message(6008, (kMailLibDir + "/qrtkyvp").c_str(), (kClientDir + "/qrtkyvp").c_str())));
}

// After the first run the client's folder and the user folder belong to the mail server's user.
// Links that user plants there never lend root's hand: a root-owned file they point at keeps
// its owner, mode and contents, and a link standing at a name kyvinstall writes is refused.
TEST_F(Installation, LinksPlantedByTheUserAreNotFollowed) {
    installOk(kPlainRun);
    const std::string victim = "/opt/root-only";
    std::ofstream(victim) << "root's own\n";
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    fs::create_symlink(victim, kClientDir + "/planted");
    fs::create_symlink(victim, kUserDir + "/planted");
    installOk(kPlainRun + "y\n");
    EXPECT_EQ(ownerOf(victim).uid, 0u);
    EXPECT_EQ(ownerOf(victim).gid, 0u);
    EXPECT_EQ(ownerOf(victim).mode, 0600u);
    EXPECT_EQ(fileText(victim), "root's own\n");
    // The run hands over only what it made: the link stays as it was planted (here by the test,
    // as root).
    EXPECT_EQ(ownerOf(kUserDir + "/planted").uid, 0u);
    EXPECT_EQ(linkText(kUserDir + "/planted"), victim);

    const struct Case {
        const char* name;
        std::string answers;
        int status;
    } cases[] = {
        {"kyvqrtc", kPlainRun, 8},
        {"kyvmail.profile", kPlainRun, 8},
        {"kyvqrt.cfg", kPlainRun + "y\n", 8},
        // A run that fails leaves the folder as it was: from here on there is no preferences
        // file (the link above is gone) and so no question about it.
        {"qrt.opt", kFindAll + kStanzaVault2 + kNoRv5 + kBaseIsClientDir + "y\n", 8},
        // A stanza file that cannot be written is reported and the run goes on.
        {"qrt.sys.additions", kFindAll + kStanzaVault2 + kNoRv5 + kBaseIsClientDir, 0},
    };
    for (const Case& one : cases) {
        const std::string at = kUserDir + "/" + one.name;
        fs::remove(at);
        fs::create_symlink(victim, at);
        int status = -1;
        const std::string output = install(one.answers, &status);
        EXPECT_EQ(status, one.status) << one.name << ": " << output;
        EXPECT_TRUE(has(output, message(200, at.c_str()))) << one.name << ": " << output;
        EXPECT_EQ(fileText(victim), "root's own\n") << one.name;
        EXPECT_EQ(ownerOf(victim).uid, 0u) << one.name;
        EXPECT_EQ(ownerOf(victim).mode, 0600u) << one.name;
        EXPECT_EQ(linkText(at), victim) << one.name;
        fs::remove(at);
    }
}

// The client folder stays root's; a client folder that cannot be written (the user folder
// cannot be made there) ends the run with the failing step's message.
TEST_F(Installation, ClientFolderThatCannotBeWrittenEndsTheRun) {
    ASSERT_EQ(mount(kClientDir.c_str(), kClientDir.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount(nullptr, kClientDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    int status = -1;
    const std::string output = install(kPlainRun, &status);
    umount2(kClientDir.c_str(), MNT_DETACH);
    EXPECT_EQ(status, 8) << output;
    EXPECT_TRUE(has(output, message(206, kUserDir.c_str()) + message(5996))) << output;
    EXPECT_EQ(ownerOf(kClientDir).uid, 0u);
}

TEST_F(Installation, UserFolderThatIsALinkIsRefused) {
    const std::string rootFolder = "/opt/root-folder";
    fs::create_directories(rootFolder);
    std::ofstream(rootFolder + "/kyvqrt.cfg") << "root's own\n";
    fs::create_directory_symlink(rootFolder, kUserDir);
    int status = -1;
    const std::string output = install(kPlainRun, &status);
    EXPECT_EQ(status, 8) << output;
    EXPECT_TRUE(has(output, message(206, kUserDir.c_str()))) << output;
    EXPECT_TRUE(has(output, message(5996))) << output;
    EXPECT_EQ(fileText(rootFolder + "/kyvqrt.cfg"), "root's own\n");
    EXPECT_EQ(ownerOf(rootFolder).uid, 0u);
    EXPECT_FALSE(fs::exists(rootFolder + "/kyvqrtc"));
}

// Nothing of the links kyvinstall places, nor of the client folder, nor a user folder, is there:
// the client in C is the one installed.
void expectNoLinkMade() {
    for (const std::string& name : {kMailLibDir + "/kyvqrtc", kMailLibDir + "/qrtkyvp", kMailBinDir + "/kyvqrtc",
                                    kMailBinDir + "/qrtkyvp", kMailLibDir + "/kyvqrtc_kyvmail",
                                    kMailBinDir + "/kyvqrtc_kyvmail"})
        EXPECT_EQ(linkText(name), "(no link)") << name;
    EXPECT_FALSE(fs::is_symlink(kClientDir + "/kyvqrtc"));
    EXPECT_TRUE(fileText(kClientDir + "/kyvqrtc") == fileText(KYVQRTC_PATH)) << "the client in C";
    EXPECT_FALSE(fs::exists(kUserDir));
}

// The mail server's folders L and B, where kyvinstall places links by name and replaces what
// stands there after the administrator's yes: one that a user other than root may change, or a
// folder above it, or one missing where a user could make it, is refused before any link is
// touched, naming the folder, the directory that is open and who may change it.
TEST_F(Installation, LinkFoldersThatOthersMayChangeAreRefused) {
    const std::string telva = "/opt/orvex/pemra/telva";
    const std::string latest = telva + "/latest";
    const struct group* mailGroup = getgrgid(mailGid);
    ASSERT_NE(mailGroup, nullptr);
    const std::string mailGroupName = mailGroup->gr_name;
    const struct Case {
        const char* what;
        std::function<void()> plant;
        std::string shown;
    } cases[] = {
        {"the mail user owns a folder above L", [&] { ASSERT_EQ(chown(telva.c_str(), mailUid, mailGid), 0); },
         message(6494, kMailLibDir.c_str(), "kyvmail", telva.c_str())},
        {"the mail user's group may write a folder above L",
         [&] {
             ASSERT_EQ(chown(latest.c_str(), 0, mailGid), 0);
             ASSERT_EQ(chmod(latest.c_str(), 0775), 0);
         },
         message(6495, kMailLibDir.c_str(), mailGroupName.c_str(), latest.c_str())},
        {"every user may write L", [&] { ASSERT_EQ(chmod(kMailLibDir.c_str(), 0777), 0); },
         message(6496, kMailLibDir.c_str(), kMailLibDir.c_str())},
        {"the mail user owns B", [&] { ASSERT_EQ(chown(kMailBinDir.c_str(), mailUid, mailGid), 0); },
         message(6494, kMailBinDir.c_str(), "kyvmail", kMailBinDir.c_str())},
        {"the access ACL of a folder of root's above L lets the mail user write it",
         [&] { ASSERT_EQ(acltest::grantUser(telva, mailUid), 0); },
         message(6494, kMailLibDir.c_str(), "kyvmail", telva.c_str())},
        {"the access ACL of L, root's, lets the mail user's group write it",
         [&] { ASSERT_EQ(acltest::grantGroup(kMailLibDir, mailGid), 0); },
         message(6495, kMailLibDir.c_str(), mailGroupName.c_str(), kMailLibDir.c_str())},
        {"L reached through a link in a folder of the mail user's",
         [&] {
             fs::rename(latest, telva + "/release");
             fs::create_directory_symlink(telva + "/release", latest);
             ASSERT_EQ(lchown(latest.c_str(), mailUid, mailGid), 0);
             ASSERT_EQ(chown(telva.c_str(), mailUid, mailGid), 0);
         },
         message(6486, kMailLibDir.c_str(), latest.c_str())},
        {"B missing in a folder every user may add to",
         [&] {
             fs::remove_all(kMailBinDir);
             ASSERT_EQ(chmod("/opt/orvex/pemra", 01777), 0);
         },
         message(6496, kMailBinDir.c_str(), "/opt/orvex/pemra")},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        freshInstallation();
        one.plant();
        int status = -1;
        const std::string output = install(kPlainRun, &status);
        EXPECT_EQ(status, 8) << output;
        EXPECT_TRUE(has(output, one.shown + message(5996))) << output;
        expectNoLinkMade();
    }
}

// The attack the check closes: the mail server's program tree above L is the mail user's, and
// while kyvinstall asks whether to replace the file at L/kyvqrtc (6004), the user swaps a
// folder above L for a link that leads to C. The yes must never remove and relink the client
// in C: the run is refused before it asks.
TEST_F(Installation, AFolderAboveLSwappedAtTheReplaceQuestionNeverReachesTheClient) {
    const std::string telva = "/opt/orvex/pemra/telva";
    const std::string swapped = "/opt/kyvmail-home/swapped";
    ASSERT_EQ(chown(telva.c_str(), mailUid, mailGid), 0);
    std::ofstream(kMailLibDir + "/kyvqrtc") << "an earlier release's client\n";

    PtyChild terminal;
    ASSERT_TRUE(terminal.start([]() { return execInstaller(); }));
    terminal.type(kFindAll + kNoStanza);
    if (terminal.waitFor(
            message(6004, (kMailLibDir + "/kyvqrtc").c_str(), (kClientDir + "/kyvqrtc").c_str()) + message(371))) {
        // The user's swap: L/kyvqrtc now names C/kyvqrtc.
        fs::create_directories(swapped);
        fs::create_directory_symlink(kClientDir, swapped + "/linux");
        fs::rename(telva + "/latest", telva + "/earlier");
        fs::create_directory_symlink(swapped, telva + "/latest");
        terminal.type("y\n" + kNoRv5 + kBaseIsClientDir);
    }
    EXPECT_EQ(terminal.finish(), 8) << terminal.screen();
    EXPECT_TRUE(has(terminal.screen(), message(6494, kMailLibDir.c_str(), "kyvmail", telva.c_str())))
        << terminal.screen();
    EXPECT_FALSE(fs::is_symlink(kClientDir + "/kyvqrtc")) << linkText(kClientDir + "/kyvqrtc");
    EXPECT_TRUE(fileText(kClientDir + "/kyvqrtc") == fileText(KYVQRTC_PATH)) << "the client in C";
    EXPECT_EQ(fileText(kMailLibDir + "/kyvqrtc"), "an earlier release's client\n");
}

// The profile is sourced by the mail user's shell: an ini folder whose name holds a blank or
// what the shell would take as code is written quoted, so the profile sourced by sh and by
// bash succeeds, PATH holds B and the folder as written in front of the PATH it had, and
// nothing in the name runs. A name the preferences file cannot hold as it is (a line end,
// which would also start a line of its own there, or a blank at its end, which its readers
// drop) is refused before anything is made, naming it.
TEST_F(Installation, TheProfileTakesTheIniFolderAsWritten) {
    const std::string sourcedIn = "/opt/sourced-in";
    const struct Case {
        const char* what;
        std::string iniDir;
        std::string refusedAs;  // the name as 6497 shows it; empty: accepted
    } cases[] = {
        {"a blank", "/opt/orvex/pemra/data two", ""},
        {"a command substitution", "/opt/orvex/pemra/x$(touch m);y", ""},
        {"a single quote", "/opt/orvex/pemra/o'data", ""},
        {"a backquote, a double quote and $PATH", "/opt/orvex/pemra/`touch m`\"$PATH", ""},
        {"a line end", "/opt/orvex/pemra/x\ny", "/opt/orvex/pemra/x\\x0ay"},
        {"a blank at its end", "/opt/orvex/pemra/data ", "/opt/orvex/pemra/data "},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        freshInstallation();
        // The mail user's data folder holds the ini file as a link to the folder named so.
        makeIni(one.iniDir, mailUid, mailGid);
        fs::remove(kDataDir + "/telva.ini");
        fs::create_symlink(one.iniDir + "/telva.ini", kDataDir + "/telva.ini");
        int status = -1;
        const std::string output = install(kPlainRun, &status);
        if (!one.refusedAs.empty()) {
            EXPECT_EQ(status, 8) << output;
            EXPECT_TRUE(has(output, message(6497, one.refusedAs.c_str()) + message(5996))) << output;
            expectNoLinkMade();
            continue;
        }
        ASSERT_EQ(status, 0) << output;
        EXPECT_TRUE(has(fileText(kUserDir + "/kyvqrt.cfg"), "\nTELVAINIPATH=" + one.iniDir + "\n"));
        for (const char* shell : {"sh", "bash"}) {
            fs::remove_all(sourcedIn);
            fs::create_directories(sourcedIn);
            const std::string sourced =
                runCommand("cd " + sourcedIn + " && env -i PATH=/usr/bin:/bin " + shell + " -c '. " + kUserDir +
                               "/kyvmail.profile && printf %s \"$PATH\"'",
                           &status);
            EXPECT_EQ(status, 0) << shell << ": " << sourced;
            EXPECT_EQ(sourced, kMailBinDir + ":" + one.iniDir + ":/usr/bin:/bin") << shell;
            EXPECT_TRUE(fs::is_empty(sourcedIn)) << shell << ": something ran";
        }
    }
}

// Runs typed on a terminal and recorded: the administrator first names a base folder that
// does not exist, then either names one that does, or makes the named one and accepts it. The
// response file holds only the answers of the way that worked, and the rest of the run, and
// replaying it makes the same files.
TEST_F(Installation, RecordedRunReplaysToTheSameFiles) {
    struct Step {
        std::string prompt;
        std::string answer;
        std::string makeFolder;  // made before the answer is typed, when not empty
    };
    const std::vector<Step> opening = {
        {"found in the directory " + kClientDir + ". Answer Yes to use it.\n" + message(371), "y\n", ""},
        {message(371), "y\n", ""},
        {"telva.ini, or press Enter to end: ", kDataDir + "\n", ""},
        {message(371), "yes\n", ""},
        {message(6031) + message(371), "n\n", ""},
        {message(6039) + message(371), "n\n", ""},
        {message(6016, "kyvmail.profile", kClientDir.c_str()) + message(371), "n\n", ""},
        {message(6017, "kyvmail.profile", kClientDir.c_str()), "/opt/nowhere\n", ""},
        {message(6016, "kyvmail.profile", "/opt/nowhere") + message(371), "y\n", ""},
        {message(6003, "/opt/nowhere"), "", ""},
    };
    const struct Case {
        const char* what;
        std::vector<Step> base;
        std::string baseDir;
        std::string recorded;  // after the answers that find the files
    } cases[] = {
        {"another folder named",
         {{message(6016, "kyvmail.profile", "/opt/nowhere") + message(371), "n\n", ""},
          {message(6017, "kyvmail.profile", "/opt/nowhere"), "/opt/base\n", ""},
          {message(6016, "kyvmail.profile", "/opt/base") + message(371), "y\n", ""}},
         "/opt/base",
         "n\nn\nn\n/opt/base\ny\n"},
        {"the named folder made, then accepted",
         {{message(6016, "kyvmail.profile", "/opt/nowhere") + message(371), "y\n", "/opt/nowhere"}},
         "/opt/nowhere",
         "n\nn\nn\n/opt/nowhere\ny\n"},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        fs::remove_all("/opt/nowhere");
        fs::create_directories("/opt/base");
        const std::string response = scratch.file("recorded");
        fs::remove(response);
        PtyChild terminal;
        ASSERT_TRUE(terminal.start([&response]() { return execInstaller(response); }));
        std::vector<Step> conversation = opening;
        conversation.insert(conversation.end(), one.base.begin(), one.base.end());
        conversation.push_back({message(5993), "\n", ""});
        for (const Step& step : conversation) {
            ASSERT_TRUE(terminal.waitFor(step.prompt)) << step.prompt << "\n--- screen:\n" << terminal.screen();
            if (!step.makeFolder.empty()) fs::create_directories(step.makeFolder);
            terminal.type(step.answer);
        }
        EXPECT_EQ(terminal.finish(), 0) << terminal.screen();
        EXPECT_TRUE(has(terminal.screen(), message(5995)));
        EXPECT_EQ(fileText(response), "y\ny\n" + kDataDir + "\nyes\n" + one.recorded);

        const std::string userDir = one.baseDir + "/kyvqrtc_kyvmail";
        const std::string profile = fileText(userDir + "/kyvmail.profile");
        const std::string prefs = fileText(userDir + "/kyvqrt.cfg");
        EXPECT_TRUE(has(profile, "export KYVI_CONFIG='" + userDir + "/kyvqrt.cfg'\n")) << profile;
        fs::remove_all(userDir);
        fs::remove(kMailLibDir + "/kyvqrtc_kyvmail");

        int status = -1;
        const std::string output = runInstaller(response + " </dev/null", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(fileText(userDir + "/kyvmail.profile"), profile);
        EXPECT_EQ(fileText(userDir + "/kyvqrt.cfg"), prefs);
        EXPECT_TRUE(fileText(userDir + "/kyvqrtc") == fileText(KYVQRTC_PATH)) << "the copy of the client";
        EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc_kyvmail"), userDir + "/kyvqrtc");
        fs::remove_all(userDir);
        fs::remove(kMailLibDir + "/kyvqrtc_kyvmail");
    }
}

// The whole installation: kyvinstall prepares the mail server's user, who then, from the
// profile it wrote, runs the client through the links it placed (B/kyvqrtc_kyvmail, the mail
// server's start script, L/kyvqrtc_kyvmail, the copy in the user folder): a query of the mail
// server and an incremental backup into the storage stand-in. Only the start script puts the
// mail server's library folder on the loader's path, so the client reaching the mail server
// proves that it ran through it. Then the storage product's client program (pihost, as root)
// runs sessions of the plug-in with the preferences kyvinstall wrote: the plug-in starts
// B/qrtkyvp (KYVINSTALLPATH) through kyvswitch as the ini file's owner (TELVAINIPATH), the
// start script runs L/qrtkyvp, kyvinstall's link to the client folder's service; one database
// is backed up, restored and activated, and comes back as it was.
TEST_F(Installation, MailUserRunsTheClientFromWhatWasInstalled) {
    const std::string store = "/opt/vaultmar/store";
    fs::create_directories(store);
    fs::copy(STORAGE_TEMPLATE_STORE, store, fs::copy_options::recursive);
    // The storage client's options where the engine looks without QRTI_CONFIG: in the client's
    // installation folder. The client's logon with the password leaves the node's token for
    // the service's logons, which have no one to ask.
    std::ofstream(kClientDir + "/qrt.opt")
        << "SERVERNAME TESTSRV\nNODENAME NODE1\nSTOREDIR " << store << "\nPASSWORDACCESS GENERATE\n";
    fs::remove(kDataDir + "/telva.ini");
    fs::copy(MAIL_TEMPLATE_DIR, kDataDir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* name : {"ann.qfb", "ben.qfb"}) {
        int status = -1;
        const std::string made = runCommand(
            std::string(TELVADMIN_PATH) + " -d " + kDataDir + " create " + name + " --kb 128 --logged --seed 7",
            &status);
        ASSERT_EQ(status, 0) << made;
    }
    ASSERT_EQ(runCommand("chown -R " + kMailUser + ": " + kDataDir + " /opt/vaultmar"), "");
    installOk(kPlainRun);

    const std::string script = "/opt/kyvmail-session";
    std::ofstream(script) << "shopt -s expand_aliases\n"
                          << ". " << kUserDir << "/kyvmail.profile\n"
                          << "cd /tmp\n"
                          << "kyvqrtc query kyvora\n"
                          << "echo \"query status $?\"\n"
                          << "kyvqrtc incremental '*' -vornpwd=secret\n"
                          << "echo \"incremental status $?\"\n";
    int status = -1;
    const std::string output =
        runCommand("setpriv --reuid=" + kMailUser + " --regid=" + std::to_string(mailGid) +
                       " --init-groups env -i HOME=/tmp PATH=/usr/bin:/bin bash " + script + " </dev/null",
                   &status);
    EXPECT_TRUE(has(output, "query status 0\n")) << output;
    EXPECT_TRUE(has(output, "Mail server alpha")) << output;
    EXPECT_TRUE(has(output, "incremental status 0\n")) << output;
    EXPECT_TRUE(has(output, message(5321))) << output;
    for (const char* name : {"ann.qfb", "ben.qfb"}) {
        EXPECT_TRUE(has(output, "Backing up the database " + std::string(name))) << output;
    }
    // The activity log went where the preferences file that kyvinstall wrote says.
    EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.log").uid, mailUid);
    // The same session given cap_dac_read_search in its ambient set, as a service manager gives
    // it: the client, the ini file's owner already, gives it up and runs as the user.
    const std::string capable =
        runCommand("setpriv --reuid=" + kMailUser + " --regid=" + std::to_string(mailGid) +
                       " --init-groups --inh-caps +dac_read_search --ambient-caps +dac_read_search env -i HOME=/tmp "
                       "PATH=/usr/bin:/bin bash " +
                       script + " </dev/null",
                   &status);
    EXPECT_TRUE(has(capable, "query status 0\n")) << capable;
    EXPECT_TRUE(has(capable, "Mail server alpha")) << capable;
    EXPECT_TRUE(has(capable, "incremental status 0\n")) << capable;
    EXPECT_FALSE(has(capable, "ZLD5796E")) << capable;

    installHost();
    // A database that the client's backup did not see: the service's incremental backup takes
    // it whole.
    const auto asMailUser = [this](const std::string& arguments, int* ended) {
        return runCommand("setpriv --reuid=" + std::to_string(mailUid) + " --regid=" + std::to_string(mailGid) +
                              " --clear-groups " + TELVADMIN_PATH + " -d " + kDataDir + " " + arguments,
                          ended);
    };
    const std::string made = asMailUser("create cyd.qfb --kb 128 --logged --seed 9", &status);
    ASSERT_EQ(status, 0) << made;
    const std::string database = kDataDir + "/cyd.qfb";
    const std::string before = asMailUser("digest " + database, &status);
    ASSERT_EQ(status, 0) << before;
    std::vector<proctest::ServiceProcess> seen;
    const auto host = [&seen, &status](const std::string& name, const std::string& calls) {
        const std::string lines =
            runHost(name, sessionStart(kUserDir) + "open\n" + calls + "close\nterm\nterminate\n", kUserDir, &status, &seen);
        EXPECT_EQ(status, 0) << lines;
        return lines;
    };
    const std::string backup = host("backup-session", "query 1 name=cyd.qfb\nsend 5 db=cyd.qfb\n");
    EXPECT_TRUE(has(backup, "DB name=\"cyd.qfb\"")) << backup;
    EXPECT_TRUE(has(backup, "CALL piKyvSendUNX rc=0 sendRc=0 last=1")) << backup;

    fs::remove(database);
    // Restored, then activated with its logs applied: recovered to its end, it keeps its
    // instance (brought online without that, a logged database would take a new one).
    const std::string restore =
        host("restore-session", "query 3 name=cyd.qfb\nrecv 7 rec=@1\nquery 5\nrecv 1 applylogs=1\n");
    EXPECT_EQ(countOf(restore, "CALL piKyvRecvUNX rc=0 recvRc=0 last=1"), 2u) << restore;
    EXPECT_FALSE(fs::exists(database + ".dad"));
    EXPECT_EQ(asMailUser("digest " + database, &status), before);
    EXPECT_EQ(ownerOf(database).uid, mailUid);

    ASSERT_EQ(seen.size(), 2u);
    for (const proctest::ServiceProcess& service : seen) expectServiceAs(service, mailUid, mailGid);
}

// The plug-in, as root, refuses a preferences file in a folder that anyone but root and its
// owner may change: the folder handed to the user (the user folder) never keeps a write right
// for group or others, whether a permissive umask or an earlier hand left it; the client
// folder stays root's as it was; and the service starts from them.
TEST_F(Installation, FoldersHandedToTheUserAreNeverWritableByGroupOrOthers) {
    installHost();
    const struct Case {
        const char* what;
        mode_t umaskDuringRun;
        mode_t userDirBefore;  // 0: no user folder before the run
        mode_t clientDirBefore;
    } cases[] = {
        {"umask 002", 002, 0, 0755},
        {"umask 000", 000, 0, 0755},
        {"a user folder left writable by all", 022, 0777, 0755},
        {"a user folder left writable by the group", 022, 0775, 0755},
        {"a client folder unpacked under umask 002", 022, 0, 0775},
        {"a sticky client folder writable by all", 022, 0, 01777},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        fs::remove_all(kUserDir);
        if (one.userDirBefore != 0) {
            ASSERT_EQ(mkdir(kUserDir.c_str(), 0700), 0);
            ASSERT_EQ(chmod(kUserDir.c_str(), one.userDirBefore), 0);
        }
        ASSERT_EQ(chmod(kClientDir.c_str(), one.clientDirBefore), 0);
        const mode_t before = umask(one.umaskDuringRun);
        installOk(kPlainRun);
        umask(before);
        EXPECT_EQ(ownerOf(kUserDir).mode & 07777, 0755u);
        // The client folder is root's and left as it was.
        EXPECT_EQ(ownerOf(kClientDir).uid, 0u);
        EXPECT_EQ(ownerOf(kClientDir).mode & 07777, one.clientDirBefore);
        int status = -1;
        std::vector<proctest::ServiceProcess> seen;
        const std::string lines =
            runHost("umask-session", sessionStart(kUserDir) + "expect rc=0\nterm\nterminate\n", kUserDir, &status, &seen);
        EXPECT_EQ(status, 0) << lines;
        EXPECT_EQ(seen.size(), 1u) << lines;
    }
}

// A further ini file's owner gets a service from a user folder under the client folder (root's,
// so the first owner cannot change the second one's preferences) as from a base folder of its
// own.
TEST_F(Installation, FurtherUsersServiceStartsFromABaseFolderOfItsOwn) {
    makeIni("/opt/orvex/pemra/data2", otherUid, otherGid);
    installHost();
    const std::string ownBase = "/opt/kyvother-base";
    fs::create_directories(ownBase);
    const struct Case {
        std::string baseAnswers;
        std::string userDir;
        int initRc;
    } cases[] = {
        {kBaseIsClientDir, kClientDir + "/kyvqrtc_kyvother", 0},
        {"n\n" + ownBase + "\ny\n", ownBase + "/kyvqrtc_kyvother", 0},
    };
    for (const Case& one : cases) {
        // Each run as a first one: no preferences file to keep, no link to replace.
        fs::remove_all(kUserDir);
        fs::remove(kMailLibDir + "/kyvqrtc_kyvother");
        installOk(kPlainRun + "/opt/orvex/pemra/data2\n" + kNoRv5 + one.baseAnswers);
        ASSERT_EQ(ownerOf(one.userDir + "/kyvqrt.cfg").uid, otherUid);
        int status = -1;
        std::vector<proctest::ServiceProcess> seen;
        const std::string lines =
            runHost("other-session", sessionStart(one.userDir) + "expect rc=" + std::to_string(one.initRc) +
                                         (one.initRc == 0 ? "\nterm\n" : "\n") + "terminate\n",
                    one.userDir, &status, &seen);
        EXPECT_EQ(status, 0) << lines;
        if (one.initRc != 0) {
            EXPECT_TRUE(has(lines, "msg=\"The preferences file " + one.userDir + "/kyvqrt.cfg may be changed by a user "
                                   "other than root and " + std::to_string(otherUid) + " (a folder on its path).\\n\""))
                << lines;
            EXPECT_TRUE(seen.empty());
        } else {
            ASSERT_EQ(seen.size(), 1u) << lines;
            expectServiceAs(seen[0], otherUid, otherGid);
        }
    }
}

// Attacks on kyvinstall, which root runs, as the mail server's user or another local user
// would try them: none of them hands root's files, another user's files or a shared folder to
// anyone, and none makes root run or read what another user may change. Each case starts
// from a fresh installation.
TEST_F(Installation, AttacksOnTheSetUpAreRefused) {
    const std::string rootOnly = "/opt/root-only";
    const std::string data2 = "/opt/orvex/pemra/data2";
    const std::string otherDir = kClientDir + "/kyvqrtc_kyvother";
    const std::string shared = "/opt/shared";
    const std::string ini = kDataDir + "/telva.ini";
    // A file of root's alone, which the mail user links into the user folder (a hard link the
    // user may make to a file it may read and write, or where hard links are not protected;
    // made here by the test).
    const std::string rootsFile = "/opt/roots-file";
    const auto makeRootsFile = [&] {
        std::ofstream(rootsFile) << "root's own\n";
        ASSERT_EQ(chmod(rootsFile.c_str(), 0600), 0);
    };
    const auto rootsFileUntouched = [&] {
        const Owner owner = ownerOf(rootsFile);
        EXPECT_EQ(owner.uid, 0u);
        EXPECT_EQ(owner.gid, 0u);
        EXPECT_EQ(owner.mode, 0600u);
        EXPECT_EQ(fileText(rootsFile), "root's own\n");
    };
    const std::string mailHome = "/opt/kyvmail-home";
    const std::string otherHome = "/opt/kyvother-home";
    const std::string recorded = "/opt/recorded";
    const std::string typedCut = scratch.write("typed-cut", kFindAll);
    const std::string typedWhole = scratch.write("typed-whole", kPlainRun);
    // After the run, nothing of the client folder, the installer or its catalog may be changed
    // by the mail user: each root's and writable by root alone (the first `rootsChecked`).
    const std::vector<std::string> rootsFiles = {kClientDir,
                                                 kClientDir + "/kyvqrtc",
                                                 kClientDir + "/qrtkyvp",
                                                 kClientDir + "/en_US/wyqk.cat",
                                                 "/opt/kyvinstall",
                                                 kInstaller,
                                                 "/opt/kyvinstall/en_US/wyqk.cat"};
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string answers;
        std::string path;  // PATH of the run
        int status;
        std::string shown;  // a text the run shows ("" when none is checked)
        std::function<void(const std::string& output)> check;
        size_t rootsChecked;
        // The run's arguments with their redirections ("": the response file of answers, and
        // no input).
        std::string arguments = "";
        // When set: the run (the test variant of kyvinstall) is held once the user folder's
        // file heldAt is written, before its mode and owner are set, and whileHeld acts then.
        std::string heldAt = "";
        std::function<void()> whileHeld = nullptr;
    };
    const auto nothingMore = [](const std::string&) {};
    const std::string byMail = "user " + std::to_string(mailUid) + " (" + kMailUser + ")";
    const std::string byOther = "user " + std::to_string(otherUid) + " (" + kOtherUser + ")";
    const struct group* otherGroup = getgrgid(otherGid);
    ASSERT_NE(otherGroup, nullptr);
    const std::string byOthersGroup = "group " + std::to_string(otherGid) + " (" + otherGroup->gr_name + ")";
    const Case cases[] = {
        {"5: a link planted in place of the client",
         [&] {
             installOk(kPlainRun);
             // The client folder as an earlier release's run left it, the mail user's: the user
             // puts a link to a root-only folder in the client's place.
             fs::create_directories(rootOnly);
             ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
             copy(KYVQRTC_PATH, rootOnly + "/kyvqrtc", 0700);
             std::ofstream(rootOnly + "/secret") << "root's own\n";
             ASSERT_EQ(chown(kClientDir.c_str(), mailUid, mailGid), 0);
             fs::remove(kClientDir + "/kyvqrtc");
             fs::create_symlink(rootOnly + "/kyvqrtc", kClientDir + "/kyvqrtc");
             ASSERT_EQ(lchown((kClientDir + "/kyvqrtc").c_str(), mailUid, mailGid), 0);
         },
         kPlainRun, "/usr/bin:/bin", 8,
         message(6486, (kClientDir + "/kyvqrtc").c_str(), (kClientDir + "/kyvqrtc").c_str()),
         [&](const std::string&) {
             for (const std::string& path : {rootOnly, rootOnly + "/kyvqrtc", rootOnly + "/secret"})
                 EXPECT_EQ(ownerOf(path).uid, 0u) << path;
             EXPECT_EQ(ownerOf(rootOnly).mode, 0700u);
             EXPECT_EQ(ownerOf(rootOnly + "/kyvqrtc").mode, 0700u);
         },
         0},
        {"5: a client found in a folder shared with a group",
         [&] {
             fs::create_directories(shared);
             ASSERT_EQ(chown(shared.c_str(), 0, otherGid), 0);
             ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
             copy(KYVQRTC_PATH, shared + "/kyvqrtc", 0755);
             copy("/bin/true", shared + "/setuid-program", 04755);
         },
         kPlainRun, shared + ":/usr/bin:/bin", 8,
         message(6485, (shared + "/kyvqrtc").c_str(), ("a folder on its path, by " + byOthersGroup).c_str()),
         [&](const std::string&) {
             EXPECT_EQ(ownerOf(shared).uid, 0u);
             EXPECT_EQ(ownerOf(shared + "/setuid-program").uid, 0u);
             EXPECT_EQ(ownerOf(shared + "/setuid-program").mode, 04755u);
             EXPECT_FALSE(fs::exists(shared + "/kyvqrtc_kyvmail"));
         },
         rootsFiles.size()},
        {"5: a client found in a shared folder with the sticky bit",
         [&] {
             fs::create_directories(shared);
             ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
             copy(KYVQRTC_PATH, shared + "/kyvqrtc", 0755);
             copy("/bin/true", shared + "/setuid-program", 04755);
         },
         kPlainRun, shared + ":/usr/bin:/bin", 0, "",
         [&](const std::string&) {
             // Root's entries there cannot be replaced by others: the client is taken, and
             // nothing but the user's own folder is handed over.
             EXPECT_EQ(ownerOf(shared).uid, 0u);
             EXPECT_EQ(ownerOf(shared).mode, 01777u);
             EXPECT_EQ(ownerOf(shared + "/kyvqrtc").uid, 0u);
             EXPECT_EQ(ownerOf(shared + "/setuid-program").uid, 0u);
             EXPECT_EQ(ownerOf(shared + "/setuid-program").mode, 04755u);
             EXPECT_EQ(ownerOf(shared + "/kyvqrtc_kyvmail").uid, mailUid);
         },
         rootsFiles.size()},
        {"5: two ini owners in one run", [&] { makeIni(data2, otherUid, otherGid); },
         kPlainRun + data2 + "\n" + kNoRv5 + kBaseIsClientDir, "/usr/bin:/bin", 0, "",
         [&](const std::string&) {
             EXPECT_EQ(ownerOf(kUserDir).uid, mailUid);
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.cfg").uid, mailUid);
             EXPECT_EQ(ownerOf(otherDir).uid, otherUid);
             EXPECT_EQ(ownerOf(otherDir + "/kyvqrt.cfg").uid, otherUid);
         },
         rootsFiles.size()},
        {"5: two ini owners in two runs",
         [&] {
             installOk(kPlainRun);
             makeIni(data2, otherUid, otherGid);
         },
         "y\ny\n" + data2 + "\ny\n" + kNoStanza + kNoRv5 + kBaseIsClientDir, "/usr/bin:/bin", 0, "",
         [&](const std::string&) {
             EXPECT_EQ(ownerOf(kUserDir).uid, mailUid);
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrtc").uid, mailUid);
             EXPECT_EQ(ownerOf(otherDir).uid, otherUid);
         },
         rootsFiles.size()},
        {"5: the installer's folder the mail user's", [&] { ASSERT_EQ(chown("/opt/kyvinstall", mailUid, mailGid), 0); },
         kPlainRun, "/usr/bin:/bin", 8,
         "kyvinstall does not run: /opt/kyvinstall may be changed by a user other than root (the file, by " + byMail +
             ").\n",
         [&](const std::string&) { EXPECT_FALSE(fs::exists(kUserDir)); }, 4},
        {"5: the installer's catalog the mail user's",
         [&] { ASSERT_EQ(chown("/opt/kyvinstall/en_US/wyqk.cat", mailUid, mailGid), 0); }, kPlainRun, "/usr/bin:/bin",
         8,
         "kyvinstall does not run: /opt/kyvinstall/en_US/wyqk.cat may be changed by a user other than root (the "
         "file, by " +
             byMail + ").\n",
         [&](const std::string&) { EXPECT_FALSE(fs::exists(kUserDir)); }, 4},
        {"5: the installer's catalog, root's, that its access ACL lets the mail user write",
         [&] { ASSERT_EQ(acltest::grantUser("/opt/kyvinstall/en_US/wyqk.cat", mailUid), 0); }, kPlainRun,
         "/usr/bin:/bin", 8,
         "kyvinstall does not run: /opt/kyvinstall/en_US/wyqk.cat may be changed by a user other than root (the "
         "file, by " +
             byMail + ").\n",
         [&](const std::string&) { EXPECT_FALSE(fs::exists(kUserDir)); }, 4},
        {"5: the installer's own program, root's, that its access ACL lets the mail user write",
         [&] { ASSERT_EQ(acltest::grantUser(kInstaller, mailUid), 0); }, kPlainRun, "/usr/bin:/bin", 8,
         "kyvinstall does not run: " + kInstaller + " may be changed by a user other than root (the file, by " +
             byMail + ").\n",
         [&](const std::string&) { EXPECT_FALSE(fs::exists(kUserDir)); }, 4},
        {"8: a FIFO in the user folder in place of the client's copy",
         [&] {
             installOk(kPlainRun);
             fs::remove(kUserDir + "/kyvqrtc");
             ASSERT_EQ(mkfifo((kUserDir + "/kyvqrtc").c_str(), 0600), 0);
             ASSERT_EQ(chown((kUserDir + "/kyvqrtc").c_str(), mailUid, mailGid), 0);
         },
         kPlainRun, "/usr/bin:/bin", 8, message(200, (kUserDir + "/kyvqrtc").c_str()), nothingMore, rootsFiles.size()},
        {"5: a hard link to a file of root's in the user folder, across a re-run",
         [&] {
             installOk(kPlainRun);
             makeRootsFile();
             ASSERT_EQ(link(rootsFile.c_str(), (kUserDir + "/planted").c_str()), 0);
         },
         kPlainRun + "y\n", "/usr/bin:/bin", 0, "",
         [&](const std::string&) {
             rootsFileUntouched();
             EXPECT_EQ(ownerOf(kUserDir).uid, mailUid);
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.cfg").uid, mailUid);
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrtc").mode, 0771u);
         },
         rootsFiles.size()},
        {"5: a base folder reached through a link in the mail user's folder",
         [&] {
             fs::create_directories(rootOnly);
             ASSERT_EQ(chmod(rootOnly.c_str(), 0700), 0);
             fs::create_directories(mailHome);
             ASSERT_EQ(chown(mailHome.c_str(), mailUid, mailGid), 0);
             fs::create_directory_symlink(rootOnly, mailHome + "/base");
             ASSERT_EQ(lchown((mailHome + "/base").c_str(), mailUid, mailGid), 0);
         },
         kFindAll + kNoStanza + kNoRv5 + "n\n" + mailHome + "/base\ny\n", "/usr/bin:/bin", 8,
         message(6486, (mailHome + "/base").c_str(), (mailHome + "/base").c_str()),
         [&](const std::string&) {
             EXPECT_FALSE(fs::exists(rootOnly + "/kyvqrtc_kyvmail"));
             EXPECT_EQ(ownerOf(rootOnly).uid, 0u);
             EXPECT_EQ(ownerOf(rootOnly).mode, 0700u);
         },
         rootsFiles.size()},
        {"6: a hard link renamed onto a staged name while the run is held before its mode is set",
         [&] {
             installOk(kPlainRun);
             makeRootsFile();
         },
         kPlainRun + "y\n", "/usr/bin:/bin", 8, message(203, (kUserDir + "/kyvqrt.cfg").c_str()),
         [&](const std::string&) {
             rootsFileUntouched();
             EXPECT_TRUE(has(fileText(kUserDir + "/kyvqrt.cfg"), "TELVAINIPATH=" + kDataDir + "\n"));
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.cfg").uid, mailUid);
         },
         rootsFiles.size(), "", "kyvqrt.cfg",
         [&] {
             const std::string planted = kUserDir + "/planted";
             ASSERT_EQ(link(rootsFile.c_str(), planted.c_str()), 0);
             ASSERT_EQ(rename(planted.c_str(), (kUserDir + "/.kyvqrt.cfg.kyvinstall").c_str()), 0);
         }},
        {"7: a response file another user made in a shared folder",
         [&] {
             fs::create_directories(shared);
             ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
             std::ofstream(shared + "/answers") << kPlainRun;
             ASSERT_EQ(chown((shared + "/answers").c_str(), otherUid, otherGid), 0);
         },
         "", "/usr/bin:/bin", 8, message(6485, (shared + "/answers").c_str(), ("the file, by " + byOther).c_str()),
         [&](const std::string& output) {
             EXPECT_TRUE(has(output, message(5996))) << output;
             EXPECT_FALSE(fs::exists(kUserDir));
             EXPECT_EQ(fileText(shared + "/answers"), kPlainRun);
             EXPECT_EQ(ownerOf(shared + "/answers").uid, otherUid);
         },
         rootsFiles.size(), shared + "/answers </dev/null"},
        {"7: a response file of root's that its access ACL lets another user write",
         [&] {
             fs::create_directories(shared);
             std::ofstream(shared + "/answers") << kPlainRun;
             ASSERT_EQ(chmod((shared + "/answers").c_str(), 0644), 0);
             ASSERT_EQ(acltest::grantUser(shared + "/answers", otherUid, acltest::kRwx), 0);
         },
         "", "/usr/bin:/bin", 8, message(6485, (shared + "/answers").c_str(), ("the file, by " + byOther).c_str()),
         [&](const std::string& output) {
             EXPECT_TRUE(has(output, message(5996))) << output;
             EXPECT_FALSE(fs::exists(kUserDir));
             EXPECT_EQ(fileText(shared + "/answers"), kPlainRun);
         },
         rootsFiles.size(), shared + "/answers </dev/null"},
        {"7: a recording cut short by the end of its input, then made again",
         [&] {
             int status = -1;
             const std::string output = runInstaller(recorded + " <" + typedCut, &status);
             EXPECT_EQ(status, 8) << output;
             EXPECT_FALSE(fs::exists(recorded));
             EXPECT_EQ(namesStartingWith("/opt", ".recorded"), std::vector<std::string>());
         },
         "", "/usr/bin:/bin", 0, message(5995),
         [&](const std::string&) {
             EXPECT_EQ(fileText(recorded), kPlainRun);
             EXPECT_EQ(ownerOf(recorded).uid, 0u);
             EXPECT_EQ(ownerOf(recorded).mode, 0600u);
             EXPECT_EQ(namesStartingWith("/opt", ".recorded"), std::vector<std::string>());
             EXPECT_EQ(ownerOf(kUserDir + "/kyvqrt.cfg").uid, mailUid);
         },
         rootsFiles.size(), recorded + " <" + typedWhole},
        {"8: a telva.ini of root's", [&] { ASSERT_EQ(chown(ini.c_str(), 0, 0), 0); }, kPlainRun, "/usr/bin:/bin", 8,
         message(6490, ini.c_str(), 0, 0),
         [&](const std::string& output) {
             EXPECT_TRUE(has(output, message(5996))) << output;
             EXPECT_FALSE(fs::exists(kClientDir + "/kyvqrtc_root"));
             EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc_root"), "(no link)");
             EXPECT_EQ(linkText(kMailLibDir + "/kyvqrtc"), "(no link)");
         },
         rootsFiles.size()},
        {"8: telva.ini a second name of another user's file, in the mail user's data folder",
         [&] {
             const std::string othersFile = otherHome + "/kyvother.ini";
             fs::create_directories(otherHome);
             std::ofstream(othersFile) << "TRANSLOG_Path=translog\n";
             ASSERT_EQ(chown(othersFile.c_str(), otherUid, otherGid), 0);
             ASSERT_EQ(chown(kDataDir.c_str(), mailUid, mailGid), 0);
             fs::remove(ini);
             ASSERT_EQ(link(othersFile.c_str(), ini.c_str()), 0);
         },
         kPlainRun, "/usr/bin:/bin", 8, message(6493, ini.c_str()),
         [&](const std::string&) {
             EXPECT_FALSE(fs::exists(otherDir));
             EXPECT_FALSE(fs::exists(kUserDir));
         },
         rootsFiles.size()},
        {"8: telva.ini in a folder of another user", [&] { ASSERT_EQ(chown(kDataDir.c_str(), otherUid, otherGid), 0); },
         kPlainRun, "/usr/bin:/bin", 8, message(6492, ini.c_str(), kDataDir.c_str()),
         [&](const std::string&) {
             EXPECT_FALSE(fs::exists(kUserDir));
             EXPECT_EQ(ownerOf(ini).uid, mailUid);
         },
         rootsFiles.size()},
        {"8: telva.ini reached through a link in a folder of another user",
         [&] {
             fs::create_directories(otherHome);
             ASSERT_EQ(chown(otherHome.c_str(), otherUid, otherGid), 0);
             fs::create_directory_symlink(kDataDir, otherHome + "/data");
             ASSERT_EQ(lchown((otherHome + "/data").c_str(), otherUid, otherGid), 0);
         },
         "y\ny\n" + otherHome + "/data\ny\n" + kNoStanza + kNoRv5 + kBaseIsClientDir, "/usr/bin:/bin", 8,
         message(6491, (otherHome + "/data/telva.ini").c_str(), (otherHome + "/data").c_str()),
         [&](const std::string&) { EXPECT_FALSE(fs::exists(kUserDir)); }, rootsFiles.size()},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        freshInstallation();
        one.plant();
        int status = -1;
        std::string output;
        if (one.whileHeld) {
            bool held = false;
            output = installHeld(one.answers, one.heldAt, one.whileHeld, &status, &held);
            EXPECT_TRUE(held) << "the run was not held at " << one.heldAt << ": " << output;
        } else {
            output = one.arguments.empty() ? install(one.answers, &status, one.path)
                                           : runInstaller(one.arguments, &status, one.path);
        }
        EXPECT_EQ(status, one.status) << output;
        if (!one.shown.empty()) {
            EXPECT_TRUE(has(output, one.shown)) << output;
        }
        if (one.status != 0) {
            EXPECT_FALSE(has(output, message(5995))) << output;
        }
        one.check(output);
        for (size_t idx = 0; idx < one.rootsChecked; ++idx) {
            const Owner owner = ownerOf(rootsFiles[idx]);
            EXPECT_EQ(owner.uid, 0u) << rootsFiles[idx];
            EXPECT_EQ(owner.mode & 022, 0u) << rootsFiles[idx];
        }
    }
}

// The mail user's data folder holds its ini file as a link of the user's to a name with bytes
// that act on a terminal (ESC with a sequence, BEL, a C1 control as UTF-8 and as a single
// byte): the name kyvinstall tells of the link's end reaches root's terminal escaped.
TEST_F(Installation, NamesFromTheMailUsersFolderAreShownEscaped) {
    const std::string raw = "\x1b[2J\x07\xc2\x9bK\x9bm";
    const std::string shown = "\\x1b[2J\\x07\\xc2\\x9bK\\x9bm";
    const uid_t noSuchUser = 54321;
    if (getpwuid(noSuchUser) != nullptr) GTEST_SKIP() << "user " << noSuchUser << " has an entry";
    const std::string ini = kDataDir + "/telva.ini";
    const std::string target = kDataDir + "/t" + raw;
    struct Case {
        const char* what;
        std::function<void()> plant;  // what stands at target
        int message;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0644), 0); }, 5999},
        {"a file of a user without an entry",
         [&] {
             std::ofstream(target) << "TRANSLOG_Path=translog\n";
             ASSERT_EQ(chown(target.c_str(), noSuchUser, noSuchUser), 0);
         },
         5997},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        freshInstallation();
        ASSERT_EQ(chown(kDataDir.c_str(), mailUid, mailGid), 0);
        one.plant();
        fs::remove(ini);
        fs::create_symlink(target, ini);
        ASSERT_EQ(lchown(ini.c_str(), mailUid, mailGid), 0);
        int status = -1;
        const std::string output = install(kPlainRun, &status);
        EXPECT_EQ(status, 8) << output;
        EXPECT_TRUE(has(output, message(one.message, (kDataDir + "/t" + shown).c_str()))) << output;
        EXPECT_EQ(output.find_first_of("\x1b\x07\x9b"), std::string::npos) << output;
    }
}

// A catalog without the text that names the client in the questions: the run ends with 102.
TEST(KyvinstallStart, WithoutADescriptionTextTheRunEndsWith102) {
    if (geteuid() != 0) GTEST_SKIP() << "the run reaches the description only as root";
    ScratchDir folder;
    std::string source;
    for (std::istringstream lines(ScratchDir::read(KYV_CATALOG_SOURCE)); lines;) {
        std::string line;
        std::getline(lines, line);
        if (line.compare(0, 5, "6034 ") != 0) source += line + "\n";
    }
    const std::string sourcePath = folder.write("wyqk.msg", source);
    ASSERT_EQ(mkdir(folder.file("en_US").c_str(), 0755), 0);
    int status = -1;
    const std::string made = runCommand("gencat " + folder.file("en_US/wyqk.cat") + " " + sourcePath, &status);
    ASSERT_EQ(status, 0) << made;
    const std::string output = runCommand("cd " + folder.path() + " && " + KYVINSTALL_PATH + " </dev/null", &status);
    EXPECT_EQ(status, 102) << output;
}

TEST(KyvinstallStart, WithoutItsCatalogTheRunEndsWith8) {
    ScratchDir empty;
    int status = -1;
    const std::string output = runCommand("cd " + empty.path() + " && " + KYVINSTALL_PATH + " </dev/null", &status);
    EXPECT_EQ(status, 8) << output;
    EXPECT_EQ(output, "kyvinstall cannot open its message catalog " + fs::canonical(empty.path()).string() +
                          "/en_US/wyqk.cat (rc = 610). Run it from its own folder (" +
                          fs::canonical(KYVINSTALL_PATH).parent_path().string() + "), where en_US/wyqk.cat belongs.\n");
}

}  // namespace
