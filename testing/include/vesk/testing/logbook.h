// The text of the attached LogBook, for tests that check what a call logged. Header only:
// the tests that use it link the server library; the helper library does not.
#pragma once

#include "vbus/e_server.h"

#include <stdlib.h>

#include <string>

namespace vesk::testing {

// Everything logged into the attached LogBook so far: asked for what follows a marker that
// is never logged, the LogBook hands back all of it.
inline std::string log_text()
{
    int not_found = 0;
    char *all = e_sv_logbook_since(nullptr, "\x01\x02 no such marker", &not_found);
    std::string text = all ? all : "";
    free(all);
    return text;
}

} // namespace vesk::testing
