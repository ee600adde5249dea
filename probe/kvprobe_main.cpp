// kvprobe: checks one COM port's thermometer bus step by step and says in
// words what is wrong with it.

#include <iostream>
#include <unistd.h>

#include "probe/kvprobe_run.h"

int main(int argc, char** argv)
{
    return kelvara::run_kvprobe(argc, argv, environ, std::cout, std::cerr);
}
