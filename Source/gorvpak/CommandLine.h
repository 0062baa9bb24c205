// gorvpak's command line: its words turned into one command's options and
// that command run (Commands.h).
#ifndef GORVPAK_COMMANDLINE_H
#define GORVPAK_COMMANDLINE_H

namespace gorv {
namespace gorvpak {

// Parses the command line and runs the command it names; the exit status
// (64 for a command line that is wrong, after saying why).
int runCommandLine(int argc, char** argv);

}  // namespace gorvpak
}  // namespace gorv

#endif
