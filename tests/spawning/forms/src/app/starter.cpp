// A library that starts a program through the spawn helper, which it links in: its imports pass.
int start(char* const argv[]);
int startThrough(char* const argv[]) { return start(argv); }
