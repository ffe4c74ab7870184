// vornadb create-catalog: an empty Vorna catalog a conversion can run on.
#include <cstdio>
#include "tools/vornadb/commands.h"
int cmd_create_catalog(int, char**) { return kExitFailed; }
