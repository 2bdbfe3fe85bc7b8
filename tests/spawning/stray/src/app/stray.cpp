// clang-format off: the lines are laid out as the check is to see them.
// Neither fork() in a comment
/* nor execv(a, b) in a block
   comment */
#include <unistd.h>
#include <memory>
const char* text = "popen(\"x\") \\";
const char quote = '"';
const char* after = "system(1)";
struct Thing {
    Thing* clone() const;
};
int cloned(int (*fn)(void*), void* stack) {
    return clone(fn, stack, 0, nullptr);
}
int make(Thing* thing, Thing& other) {
    thing->clone();
    other.clone();
    int forked = fork();
    pid_t child = vfork
        ();
    long raw = syscall(SYS_clone, 0, 0);
    return forked + static_cast<int>(child) + static_cast<int>(raw);
}
