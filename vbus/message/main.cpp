// veskserver: the server core with the device application and the run-time modules. The
// server knows neither; they are installed here, before it starts.
#include "applcatn/app.h"
#include "modules/registry.h"
#include "vbus/e_server.h"

int main(int argc, char **argv)
{
    app_install(&module_shell_registry);
    e_sv_run(argc, argv);
}
