// The service's files are for its own user only. The process runs with
// umask 077, so what it creates is 0600 / 0700; MakePrivate tightens what
// an earlier run made under a wider umask: the database and its WAL and
// shared-memory files, the outbox, the log and the mail folder with its
// mails (which hold installation codes). Paths that do not exist are
// left alone; a folder the operator named (that of --db) is not changed.
#pragma once

#include "gatewayd/Options.h"

namespace gatewayd {

void MakePrivate(const Options& options);

} // namespace gatewayd
