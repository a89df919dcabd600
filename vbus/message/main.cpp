#include "vbus/e_server.h"

int main(int argc, char **argv) { e_sv_run(argc, argv); }
