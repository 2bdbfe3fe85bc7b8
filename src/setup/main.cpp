// Set-up utility kyvinstall: run by root to prepare the mail server's users.
#include "setup/kyvinstall.h"

int main(int argc, char** argv) { return installMain(argc, argv); }
