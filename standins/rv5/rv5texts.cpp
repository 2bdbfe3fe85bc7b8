// Stand-in relational store: the texts of its codes, shared by rv5MsgText, rv5StateText and
// rv5admin.
#include "rv5core.h"

namespace rv5c {

namespace {

// Maps result codes to message patterns. kTexts pairs each code with its text, and codeText finds
// a pattern by linear search. messageText fills the pattern's &1 to &9 marks with the caller's
// inserts and tidies the blanks that empty inserts leave. A code missing from the table gets a
// generic pattern whose only insert is the code itself.
struct CodeText {
    int code;
    const char* text;  // "&1", "&2": the inserts
};

// The first entry with a matching code wins, and codes not listed make codeText return nullptr.
const CodeText kTexts[] = {
    {0, "The call succeeded."},
    {RV5_RC_MORE_SESSIONS, "The backup goes on with its next session object."},
    {RV5_RC_NO_MORE_DATA, "No more data."},
    {RV5_RC_RF_SPACES_OFFLINE, "The roll-forward is complete; some table spaces are not restored and stay offline."},
    {RV5_RC_CONTAINERS_NEEDED, "The restore waits for the containers of its table spaces to be defined."},
    {RV5_RC_NOT_ALL_RESTORED, "The restore is complete, but not every table space of the image was restored."},
    {RV5_RC_RF_NOTHING_WAITS, "The database &1 is not waiting for a roll-forward."},
    {RV5_RC_RF_LOG_MISSING, "The log &1 is missing from the sequence that the roll-forward needs."},
    {RV5_RC_DETACH_NEEDED, "The attachment to the instance is no longer current: detach and call again."},
    {RV5_RC_RF_STOP_AFTER_END, "The stop time &1 lies after the last log record found."},
    {RV5_RC_DB_NOT_FOUND, "The database, alias or table space &1 was not found."},
    {RV5_RC_NO_INSTANCE, "The instance &1 does not exist, or the process is not attached to it."},
    {RV5_RC_AUTH, "The user or the password was refused."},
    {RV5_RC_BAD_ARGUMENT, "The argument &1 &2 is not valid."},
    {RV5_RC_NEEDS_VKR, "The database does not archive its logs to the storage server (log mode &1)."},
    {RV5_RC_IMAGE_NOT_FOUND, "The image &1 &2 was not found."},
    {RV5_RC_DAMAGED, "The image or log &1 is damaged."},
    {RV5_RC_STORAGE, "The storage call &1 failed (code &2)."},
    {RV5_RC_EXCLUDED, "The storage rules exclude the object (&1 code &2)."},
    {RV5_RC_CONTAINER_UNUSABLE, "The container &1 cannot be used (&2)."},
    {RV5_RC_BEFORE_END, "The roll-forward cannot end before the end of the backup &1."},
    {RV5_RC_OUT_OF_SEQUENCE, "The call is out of sequence."},
    {RV5_RC_INTERRUPTED, "The operation was interrupted."},
    {RV5_RC_IO, "An I/O operation on &1 failed."},
};

}  // namespace

const char* codeText(int code) {
    for (const auto& entry : kTexts)
        if (entry.code == code) return entry.text;
    return nullptr;
}


std::string messageText(int code, const std::vector<std::string>& tokens) {
    const char* pattern = codeText(code);
    std::vector<std::string> inserts = tokens;
    std::string body = pattern ? pattern : "The call ended with code &1.";
    // An unknown code ignores the caller's tokens and uses the code as its only insert.
    if (!pattern) inserts.assign(1, std::to_string(code));
    std::string message;
    for (size_t index = 0; index < body.size(); ++index) {
        // Only an & followed by a digit 1 to 9 is a mark. A mark with no insert vanishes, and any
        // other & stays as written.
        if (body[index] == '&' && index + 1 < body.size() && body[index + 1] >= '1' && body[index + 1] <= '9') {
            size_t which = static_cast<size_t>(body[index + 1] - '1');
            if (which < inserts.size()) message += inserts[which];
            ++index;
        } else {
            message += body[index];
        }
    }
    // An insert left empty leaves a double blank, a blank before a stop or a bracket, or "()".
    std::string clean;
    // Example: the single insert x for RV5_RC_BAD_ARGUMENT gives "The argument x  is not valid."
    // with two blanks, and the first blank is dropped here.
    for (size_t index = 0; index < message.size(); ++index) {
        char next = index + 1 < message.size() ? message[index + 1] : '\0';
        if (message[index] == ' ' && (next == ' ' || next == '.' || next == ')')) continue;
        // A blank followed by () is removed together with the brackets.
        if (message[index] == ' ' && next == '(' && index + 2 < message.size() && message[index + 2] == ')') {
            index += 2;
            continue;
        }
        clean += message[index];
    }
    return clean;
}

}  // namespace rv5c
