// vornadb serve as vornadb runs it: the HTTP server is the program
// vornadb-serve beside vornadb, so that the other commands do not load the
// HTTP library and what it pulls in (TLS, compression) on every start.
#ifndef VORNA_TOOLS_VORNADB_SERVE_LAUNCH_H_
#define VORNA_TOOLS_VORNADB_SERVE_LAUNCH_H_

// The file name of the server program, in the directory of vornadb.
inline const char kServeProgram[] = "vornadb-serve";

// The command: replaces this process by kServeProgram from the directory of
// the running executable (/proc/self/exe; nowhere else, PATH included), with
// argv[0..argc) as its arguments, so that its output, signals and exit status
// are those of the command. Returns only when that program cannot be run:
// then it has said so on standard error and returns kExitFailed.
int cmd_serve_launch(int argc, char** argv);

#endif  // VORNA_TOOLS_VORNADB_SERVE_LAUNCH_H_
