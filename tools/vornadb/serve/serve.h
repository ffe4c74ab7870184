// vornadb serve: a read-only web view of a Vorna catalog.
#ifndef VORNA_TOOLS_VORNADB_SERVE_SERVE_H_
#define VORNA_TOOLS_VORNADB_SERVE_SERVE_H_

// The port listened on when --port is not given.
constexpr int kServeDefaultPort = 8437;

// The command: vornadb serve [DIR] [--port N] [--bind ADDR]. Returns the
// exit status.
int cmd_serve(int argc, char** argv);

#endif  // VORNA_TOOLS_VORNADB_SERVE_SERVE_H_
