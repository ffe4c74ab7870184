// The --help text of vornadb serve, shared by the server and by the form
// built without an HTTP library.
#ifndef VORNA_TOOLS_VORNADB_SERVE_SERVE_HELP_H_
#define VORNA_TOOLS_VORNADB_SERVE_SERVE_HELP_H_

inline const char kServeHelp[] =
    "usage: vornadb serve [CATALOG-DIR] [--port N] [--bind ADDRESS]\n\n"
    "Shows the Vorna catalog whose vorna.cfg is in CATALOG-DIR (default: the\n"
    "current directory) in a web browser, read only, until Ctrl-C. The address\n"
    "to open is printed on start-up:\n"
    "  /                 the disks, sortable by number, name, files and bytes\n"
    "  /disk/N           the tree of disk N, archive members under their archives\n"
    "  /search?q=...     files by name (DOS wildcards, as vornadb find), or with\n"
    "                    by=words by the words of their descriptions\n"
    "  /file?name=...    every disk and directory holding a file of that name\n"
    "  /dupes            files found on more than one disk\n"
    "  /stats            totals, files by type, bytes per disk, files by year\n"
    "  /api/...          the same as JSON: /api/disks, /api/disk/N, /api/search,\n"
    "                    /api/file, /api/dupes, /api/stats\n"
    "Lists are paged with offset and limit (at most 10000 rows an answer;\n"
    "/api/disks gives 1000 disks when limit is not given; /dupes is paged by\n"
    "groups, at most 200). A page that has read for 10 seconds answers with\n"
    "the rows it has and says so.\n\n"
    "--port N        the TCP port, 1 to 65535 (default 8437); 0 lets the system\n"
    "                choose a free one\n"
    "--bind ADDRESS  the address listened on (default 127.0.0.1, this computer\n"
    "                only). Another address makes the catalog readable from the\n"
    "                network; a warning says so.\n\n"
    "The server never writes: each request opens the databases shared, reads\n"
    "and closes them, so a conversion can run meanwhile (its pages then say the\n"
    "catalog is busy). It answers only requests whose Host header names the\n"
    "address it listens on (localhost included for a loopback address).\n\n"
    "Exit status: 0 stopped by Ctrl-C (SIGINT) or SIGTERM, 1 the server could\n"
    "not start, 2 usage error.\n";

#endif  // VORNA_TOOLS_VORNADB_SERVE_SERVE_HELP_H_
