// A library that starts a program, and makes a held child, through the spawn helper, which it
// links in: its imports pass.
int start(char* const argv[]);
long cloneHeld();
int startThrough(char* const argv[]) { return start(argv); }
long cloneThrough() { return cloneHeld(); }
