// A process of root's that is to work for another user takes on that user for good: the user's
// groups, its group and its user, real, effective and saved, with no way back. What it does
// afterwards it does with that user's rights alone, so nothing a user plants in its own folders
// reaches further than the user could reach by itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The name of uid's user in the user data base; empty when it has none.
std::string pkUserName(uid_t uid);

// Whether this process is root's for every rule that asks: its real, effective or saved user
// is root, or it holds a capability that is root's power (pkHoldsRootsPower, capabilities.h).
// The one question every place asks; the answer is the calling thread's.
bool pkRunsAsRoot();

// Outcomes of pkGroupsToTake.
enum : int {
    kGroupsOk = 0,
    kGroupsNoUser = 1,     // uid has no entry in the user data base: its groups are not known
    kGroupsRoot = 2,       // group root is among the user's groups
    kGroupsNotMember = 3,  // gid is not one of the user's groups
};

// The groups a process that takes on uid with gid holds: the user's own, from the user data
// base (its group and the groups that list it), into *groups; gid must be one of them, and
// group root none. kGroupsOk, or the refusal.
int pkGroupsToTake(uid_t uid, gid_t gid, std::vector<gid_t>* groups);

// Takes on uid and gid for good: every securebit is cleared first (capabilities.h; locks stay,
// and a set bit that its lock keeps refuses the take-on before any change of ids), then the
// supplementary groups become the groups of uid's user (pkGroupsToTake, which must accept gid),
// the group (real, effective, saved) gid and the user uid; then it checks that every id is the
// new one, gives up every capability in every set (the inheritable set that the change of ids
// keeps, and every set of a process that held capabilities without being root), checking that
// none is left, and checks that the process can no longer become root. A process that is not root needs CAP_SETGID and
// CAP_SETUID for the change (and CAP_SETPCAP where a securebit is set). The ids of every thread
// of the process change with it; the capabilities and securebits are the calling thread's and
// those of the threads it starts afterwards (take a user on before starting threads). 0; or -1
// with errno and *step (never null then) naming the step that failed. A failure after the first
// change leaves the process part-way: the caller must end it without acting further. Neither
// uid nor gid may be 0 (EINVAL); groups pkGroupsToTake refuses are EPERM, before any change. A
// negative oom_score_adj becomes 0 first (step "oom_score_adj" when it cannot): afterwards
// neither the process nor its children could change it, and they are the user's. The process
// is then kept from being traced or dumped (it may still hold what root opened, the terminal
// among them).
int pkTakeOnUser(uid_t uid, gid_t gid, const char** step);

// Whether the real, effective and saved user ids of this process are all uid: a process that is
// that user already, whatever power it holds besides, needs no change of ids to work as it.
bool pkIsUserAlready(uid_t uid);

// A process that is a user other than root already (pkIsUserAlready) and holds root's power
// otherwise (capabilities, as a service manager's ambient setting gives them) gives it up and
// keeps its ids and groups: where it holds CAP_SETPCAP, every set securebit that no lock keeps is
// cleared (locks stay); then every capability in every set is given up, by the rule pkTakeOnUser
// keeps, and it checks that it holds root's power no longer (pkHoldsRootsPower). A securebit it may
// not clear stays: its starter gave it to the user's process, as to the user's other processes
// of that start, and no change of ids follows that it could outlast (unlike a take-on, which
// refuses then). The capabilities and securebits are the calling thread's and those of the
// threads it starts afterwards (give them up before starting threads). 0; or -1 with errno and
// *step (never null then) naming the step that failed. EINVAL (step "the check of the ids") for a
// process whose ids are not all one user's other than root, before anything.
int pkGiveUpRootsPower(const char** step);

// Whether this process took on a user with pkTakeOnUser. Its children then start in a session
// of their own with /dev/null as standard input, output and error (pkspawn.h): they run as that
// user, who may trace them, and must hold neither root's terminal (as their controlling terminal
// or a descriptor: a traced child could read it or push input into it) nor a file root opened.
bool pkTookOnUser();
