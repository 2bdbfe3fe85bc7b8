// The installation that the plug-in runs in, laid out in a folder from the installed project
// as the host's and the mail server's installations place it (shared by the plug-in's end-to-
// end tests and its bench):
//   <s>/host/plugins/libPiKYV.so, kyvswitch          (root, 0755, no set-user bit)
//   <s>/client: kyvqrtc, qrtkyvp, kyvrv5c, en_US   (the client folder C, root's)
//   <s>/client/kyvqrtc_kyvmail: kyvqrt.cfg   (the user folder D, the mail user's)
//   <s>/pemra/telva/latest/linux: libtelva.so, qrtkyvp -> C/qrtkyvp   (L)
//   <s>/pemra/bin: tools/startup (+ startup.env), qrtkyvp -> tools/startup   (B)
//   <s>/data: the mail server's data with telva.ini (the mail user's, 0640)
//   <s>/store, <s>/qrt.opt: the storage stand-in's store and options (PASSWORDACCESS GENERATE)
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testutil/runcommand.h"
#include "testutil/testfiles.h"

struct PluginLayout {
    std::string prefix;  // the installed project: bin (with the catalog's en_US), lib, tools
    std::string s, host, client, userDir, libDir, binDir, data, store, options, prefs, logDir;
    uid_t mailUid = 0;
    gid_t mailGid = 0;

    // Lays the folders out below folder (which exists) with the mail data copied from
    // mailTemplate (empty: a new data folder made by telvadmin) and the store from
    // storeTemplate (empty: a new store made by kvadmin); node and password name the storage
    // node. Returns "" or what failed.
    std::string build(const std::string& installed, const std::string& folder, const std::string& mailTemplate,
                      const std::string& storeTemplate, const std::string& node, const std::string& password) {
        namespace fs = std::filesystem;
        prefix = installed;
        s = folder;
        host = s + "/host";
        client = s + "/client";
        userDir = client + "/kyvqrtc_kyvmail";
        libDir = s + "/pemra/telva/latest/linux";
        binDir = s + "/pemra/bin";
        data = s + "/data";
        store = s + "/store";
        options = s + "/qrt.opt";
        prefs = userDir + "/kyvqrt.cfg";
        logDir = s + "/log";
        std::error_code error;
        chmod(s.c_str(), 0755);
        for (const std::string& dir : {host + "/plugins", client, userDir, libDir, binDir + "/tools", logDir})
            fs::create_directories(dir, error);
        // The programs started from here are copied through close-on-exec descriptors: tests that
        // lay out installations while others start programs hand no child a file open for writing.
        fs::copy_file(prefix + "/lib/libPiKYV.so", host + "/plugins/libPiKYV.so", error);
        if (!copyFile(prefix + "/bin/kyvswitch", host + "/plugins/kyvswitch", 0755))
            return "laying out the installation: copying kyvswitch";
        for (const char* program : {"kyvqrtc", "qrtkyvp", "kyvrv5c"})
            fs::create_symlink(prefix + "/bin/" + program, client + "/" + program, error);
        fs::create_directory_symlink(prefix + "/bin/en_US", client + "/en_US", error);
        fs::create_symlink(prefix + "/lib/libtelva.so", libDir + "/libtelva.so", error);
        fs::create_symlink(client + "/qrtkyvp", libDir + "/qrtkyvp", error);
        if (!copyFile(prefix + "/tools/startup", binDir + "/tools/startup", 0755))
            return "laying out the installation: copying the start script";
        fs::create_symlink("tools/startup", binDir + "/qrtkyvp", error);
        if (error) return "laying out the installation: " + error.message();
        writeStartupEnv("");
        if (mailTemplate.empty()) {
            if (runQuiet(prefix + "/bin/telvadmin -d '" + data + "' init --server bench --log archive") != 0)
                return "telvadmin init";
        } else {
            fs::copy(mailTemplate, data, fs::copy_options::recursive, error);
        }
        if (storeTemplate.empty()) {
            if (runQuiet(prefix + "/bin/kvadmin create '" + store + "'") != 0 ||
                runQuiet(prefix + "/bin/kvadmin addnode '" + store + "' " + node + " " + password) != 0)
                return "kvadmin";
        } else {
            fs::copy(storeTemplate, store, fs::copy_options::recursive, error);
        }
        if (error) return "copying the templates: " + error.message();
        std::ofstream(options) << "SERVERNAME TESTSRV\nNODENAME " << node << "\nSTOREDIR " << store
                               << "\nPASSWORDACCESS GENERATE\n";
        writePreferences(binDir, data);
        // One logon that names the password leaves the node's token for the service's logons.
        if (runQuiet(clientEnvironment() + " " + prefix + "/bin/kyvqrtc query vornserver -VORNPWD=" + password) != 0)
            return "the first logon of kyvqrtc";
        for (const std::string& path : {data, store, logDir, userDir})
            if (runQuiet("chown -R " + std::to_string(mailUid) + ":" + std::to_string(mailGid) + " '" + path + "'") != 0)
                return "chown " + path;
        chmod((data + "/telva.ini").c_str(), 0640);
        return "";
    }

    void writePreferences(const std::string& installPath, const std::string& iniPath) const {
        std::ofstream(prefs) << "KYVINSTALLPATH=" << installPath << "\nTELVAINIPATH=" << iniPath << "\nVORNOPTFile "
                             << options << "\n";
        chmod(prefs.c_str(), 0644);
    }
    // The service's environment, as the mail server's start script sets it (more: extra lines).
    void writeStartupEnv(const std::string& more) const {
        std::ofstream(binDir + "/tools/startup.env")
            << "KYVI_DIR=" << client << "/\nKYVI_LOG=" << logDir << "/\nKYVI_CONFIG=" << prefs << "\nQRTI_CONFIG="
            << options << "\nQRTI_DIR=" << s << "\nLD_LIBRARY_PATH=" << prefix << "/lib\nTZ=UTC\n"
            << "ASAN_OPTIONS=detect_leaks=0\n" << more;
    }
    // The environment of kyvqrtc on this installation (an env command's start).
    std::string clientEnvironment() const {
        return "env KYVI_DIR='" + client + "/' KYVI_LOG='" + logDir + "/' KYVI_CONFIG='" + prefs + "' QRTI_CONFIG='" +
               options + "' QRTI_DIR='" + s + "' LD_LIBRARY_PATH='" + prefix + "/lib' TZ=UTC";
    }
    // A command run as the mail user (its files stay the mail user's).
    std::string asMailUser(const std::string& command) const {
        return "setpriv --reuid=" + std::to_string(mailUid) + " --regid=" + std::to_string(mailGid) +
               " --clear-groups " + command;
    }

private:
    static int runQuiet(const std::string& command) {
        int status = -1;
        runCommand(command, &status);
        return status;
    }
};
