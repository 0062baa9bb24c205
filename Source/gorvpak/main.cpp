// gorvpak: lists, extracts, unpacks, packs and changes the entries of .pak
// archives. Each command is a short function over the archive library
// (Commands.h), reached through the command line (CommandLine.h).
#include "CommandLine.h"
#include "Console.h"

int main(int argc, char** argv)
{
    using namespace gorv::gorvpak;
    const int status = finishStandardOutput(runCommandLine(argc, argv));
    // Started from a window of its own (an archive dropped on the program),
    // the window would close before its messages could be read.
    if (ownsConsoleWindow())
        waitForEnter();
    return status;
}
