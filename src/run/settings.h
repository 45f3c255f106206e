// Run control: the classic and the file form of the command line, the
// settings they fill in, opening the files, the read-classify-format loop
// and the threads it may run on. It calls every other subsystem; nothing
// calls it. The settings themselves live on the ground floor
// (base/run_settings.h), since every subsystem reads them.
#pragma once

#include "base/run_settings.h"
